#pragma once
#include <string>
#include <string_view>

namespace http {

// Percent-decodes the path of a request target into `path`, a string the connection reuses
// from request to request (it takes spare storage when it has none). False when an escape is
// malformed.
bool DecodeRequestPath(std::string_view raw, std::string& path);

}  // namespace http
