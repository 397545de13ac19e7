#pragma once
#include <optional>
#include <string_view>

namespace http {

struct RequestTarget {
  std::string_view path;   // raw (still percent-encoded), never empty
  std::string_view query;  // raw, without the '?'
};

// Splits an origin-form ("/a/b?q") or absolute-form ("http://host/a?q") request target;
// nullopt for any other form ("*" and authority-form are handled by the caller).
std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

}  // namespace http
