#include "http/files/cache_fields.hpp"

#include "http/request/field_syntax.hpp"

namespace http {
namespace {

bool IsHtml(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find_first_of("; \t"));
  return EqualsIgnoreCase(type, "text/html");
}

constexpr std::string_view kVary = "Accept-Encoding";
constexpr std::string_view kNoCache = "no-cache";
constexpr std::string_view kYear = "public, max-age=31536000, immutable";

}  // namespace

std::string_view CacheControlOf(std::string_view type, bool fingerprinted, bool provisional) {
  if (provisional || IsHtml(type)) return kNoCache;
  return fingerprinted ? kYear : std::string_view();
}

void SetCacheFields(HeaderMap& header, const Representation& representation) {
  if (!representation.validators.etag.empty()) header.Set("ETag", representation.validators.etag);
  if (representation.varies_by_coding) header.Set("Vary", kVary);
  const std::string_view cache_control =
      CacheControlOf(representation.type, representation.fingerprinted, representation.provisional);
  if (!cache_control.empty()) header.Set("Cache-Control", cache_control);
}

void WriteAnswerFields(OpenFile& file) {
  std::string& out = file.answer_fields;
  out.assign("Last-Modified: ").append(file.last_modified).append("\r\n");
  out.append("Accept-Ranges: bytes\r\n");
  out.append("Etag: ").append(file.entity_tag).append("\r\n");
  if (file.encoded_on_demand) out.append("Vary: ").append(kVary).append("\r\n");
  const std::string_view cache_control = CacheControlOf(file.type, file.fingerprinted, false);
  if (!cache_control.empty()) out.append("Cache-Control: ").append(cache_control).append("\r\n");
  file.content_type_field = out.size();
  out.append("Content-Type: ").append(file.type).append("\r\n");
}

}  // namespace http
