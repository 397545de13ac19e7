#pragma once
#include "http/request/request_headers.hpp"

namespace http {

// Checks the header fields that decide where a request ends, beyond what the parser
// checks, so no request can be read differently by us and by an intermediary (request
// smuggling). Returns 0 when the request may be served, else the status to refuse it with
// (the connection then closes).
unsigned CheckRequestFraming(unsigned version, const RequestHeaders& headers);

}  // namespace http
