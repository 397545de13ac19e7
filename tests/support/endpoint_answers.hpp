#pragma once
// The validity endpoint's fixed answer bytes, shared by the protocol tests.
#include <string>

namespace testing_support {

inline constexpr char kEndpointHeaders[] =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: OPTIONS, POST, HEAD\r\n"
    "Access-Control-Allow-Headers: Access-Control-Allow-Headers, Origin,Accept, "
    "X-Requested-With, Content-Type, Access-Control-Request-Method, "
    "Access-Control-Request-Headers\r\n";

// The 200 answer to an accepted POST, with the Date masked.
inline std::string Accepted() {
  return std::string("HTTP/1.1 200 OK\r\n") + kEndpointHeaders +
         "Content-Type: application/json\r\n"
         "Date: <date>\r\n"
         "Content-Length: 36\r\n"
         "\r\n"
         "{\"message\":\"*********************\"}\n";
}

}  // namespace testing_support
