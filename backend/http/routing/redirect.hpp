#pragma once
#include <string>

#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// Answers 301 with `location` (already URL-escaped) plus the request's query string.
void Redirect(ResponseWriter& writer, const Request& request, std::string location);

}  // namespace http
