/*
 * Decodes a path into the caller's string, copying it directly when it holds no percent sign.
 */
#include "http/request/request_path.hpp"

#include "http/request/url_path.hpp"

namespace http {

bool DecodeRequestPath(std::string_view raw, std::string& path) {
  // Most paths have no escapes.
  if (raw.find('%') == std::string_view::npos) {
    path.assign(raw);
    return true;
  }
  auto decoded = DecodePath(raw);
  // A malformed escape leaves `path` as it was.
  if (decoded) path = std::move(*decoded);
  return decoded.has_value();
}

}  // namespace http
