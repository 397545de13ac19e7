#pragma once
#include <functional>

#include "http/async/awaitable.hpp"
#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// A request handler: answers one request through the writer. It returns nothing and lets
// nothing escape; every outcome is an answer.
using Handler = std::function<Awaitable<void>(ResponseWriter&, Request&)>;

}  // namespace http
