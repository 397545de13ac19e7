#pragma once
#include <string>
#include <string_view>

#include "http/response/response_writer.hpp"

namespace http {

// Answers 301 with `location` (already URL-escaped) plus `query`, the request's query string
// as received (without the '?'; empty when it had none).
void Redirect(ResponseWriter& writer, std::string location, std::string_view query);

}  // namespace http
