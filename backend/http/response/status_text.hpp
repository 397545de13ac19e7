#pragma once
#include <string_view>

namespace http {

// Reason phrase for a status code; empty for codes without a registered one.
std::string_view StatusText(unsigned status);

// Statuses whose responses never carry a body or a Content-Length (RFC 9110 6.4.1).
inline bool StatusForbidsBody(unsigned status) {
  return status < 200 || status == 204 || status == 304;
}

}  // namespace http
