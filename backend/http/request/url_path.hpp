#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Percent-decodes a request-target path; nullopt when an escape is malformed ("%zz", "%4").
std::optional<std::string> DecodePath(std::string_view raw);

// Escapes a decoded path for use in a URL (Location header, link in a page): every byte
// outside RFC 3986 unreserved, sub-delims, ':', '@' and '/' becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace http
