#pragma once
#include <string>

#include "http/routing/router.hpp"

namespace service {

// The service's routes: the front-end's files below `front_end_root`, and the JSON endpoint.
// The executable, the protocol tests and the connection fuzz target all serve these.
void RegisterRoutes(http::Router& router, std::string front_end_root);

}  // namespace service
