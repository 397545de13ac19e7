#include "http/files/cache_fields.hpp"

#include "http/request/field_syntax.hpp"

namespace http {
namespace {

bool IsHtml(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find_first_of("; \t"));
  return EqualsIgnoreCase(type, "text/html");
}

}  // namespace

void SetCacheFields(HeaderMap& header, const Representation& representation) {
  if (!representation.validators.etag.empty()) header.Set("ETag", representation.validators.etag);
  if (representation.varies_by_coding) header.Set("Vary", "Accept-Encoding");
  if (IsHtml(representation.type)) header.Set("Cache-Control", "no-cache");
}

}  // namespace http
