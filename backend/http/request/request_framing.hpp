#pragma once
#include "http/request/request_headers.hpp"

namespace http {

// Checks the header fields that decide where a request ends, beyond what the parser
// checks, so no request can be read differently by us and by an intermediary (request
// smuggling). Returns 0 when the request may be served, else the status to refuse it with
// (the connection then closes).
unsigned CheckRequestFraming(unsigned version, const RequestHeaders& headers);

// Whether the client wants the connection kept after this request: HTTP/1.1 unless a
// Connection field says "close", HTTP/1.0 only when one says "keep-alive" and none "close".
bool WantsPersistentConnection(unsigned version, const RequestHeaders& headers);

}  // namespace http
