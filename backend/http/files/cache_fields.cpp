#include "http/files/cache_fields.hpp"

#include "http/request/field_syntax.hpp"

namespace http {
namespace {

bool IsHtml(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find_first_of("; \t"));
  return EqualsIgnoreCase(type, "text/html");
}

constexpr std::string_view kVary = "Accept-Encoding";
constexpr std::string_view kHtmlCacheControl = "no-cache";

}  // namespace

void SetCacheFields(HeaderMap& header, const Representation& representation) {
  if (!representation.validators.etag.empty()) header.Set("ETag", representation.validators.etag);
  if (representation.varies_by_coding) header.Set("Vary", kVary);
  if (IsHtml(representation.type)) header.Set("Cache-Control", kHtmlCacheControl);
}

void WriteAnswerFields(OpenFile& file) {
  std::string& out = file.answer_fields;
  out.assign("Last-Modified: ").append(file.last_modified).append("\r\n");
  out.append("Accept-Ranges: bytes\r\n");
  out.append("Etag: ").append(file.entity_tag).append("\r\n");
  if (file.encoded_on_demand) out.append("Vary: ").append(kVary).append("\r\n");
  if (IsHtml(file.type)) out.append("Cache-Control: ").append(kHtmlCacheControl).append("\r\n");
  file.content_type_field = out.size();
  out.append("Content-Type: ").append(file.type).append("\r\n");
}

}  // namespace http
