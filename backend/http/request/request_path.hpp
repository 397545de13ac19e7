#pragma once
#include <string>
#include <string_view>

namespace http {

// Percent-decodes the path of a request target into `path`, a string reused from request to
// request, keeping its storage. False when an escape is malformed.
bool DecodeRequestPath(std::string_view raw, std::string& path);

}  // namespace http
