#pragma once
// The raw requests the protocol tests send most, on HTTP/1.1 with a Host field.
#include <string>
#include <string_view>

namespace testing_support {

// `fields` are whole lines, each ending in CRLF.
inline std::string Request(std::string_view method, std::string_view target,
                           std::string_view fields = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n" +
         std::string(fields) + "\r\n";
}

inline std::string Get(std::string_view target, std::string_view fields = "") {
  return Request("GET", target, fields);
}

// A POST of `body`, framed by its Content-Length.
inline std::string Post(std::string_view body, std::string_view fields = "",
                        std::string_view target = "/handleValidity") {
  return Request("POST", target,
                 std::string(fields) + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
         std::string(body);
}

}  // namespace testing_support
