#include "http/files/version_fields.hpp"

#include <cstdint>

#include "http/files/compression.hpp"
#include "http/files/entity_tag.hpp"
#include "http/syntax/field_syntax.hpp"
#include "http/response/http_date.hpp"

namespace http {
namespace {

bool IsHtml(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find_first_of("; \t"));
  return EqualsIgnoreCase(type, "text/html");
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void AppendSharedFields(std::string& out, std::string_view last_modified, bool accepts_ranges,
                        std::string_view etag, bool varies_by_coding, std::string_view type) {
  if (!last_modified.empty()) AppendField(out, "Last-Modified", last_modified);
  if (accepts_ranges) AppendField(out, "Accept-Ranges", "bytes");
  if (!etag.empty()) AppendField(out, "Etag", etag);
  if (varies_by_coding) AppendField(out, "Vary", "Accept-Encoding");
  if (IsHtml(type)) AppendField(out, "Cache-Control", "no-cache");
}

void DescribeVersion(OpenFile& file) {
  VersionFields& fields = file.fields;
  fields.last_modified = FormatHttpDate(file.version.modified.tv_sec);
  fields.entity_tag = FileEntityTag(file.version, ContentCoding::kIdentity).view();
  fields.encoded_on_demand =
      EncodedOnDemand(static_cast<std::uint64_t>(file.version.size), file.type);
  fields.shared.clear();
  AppendSharedFields(fields.shared, fields.last_modified, true, fields.entity_tag,
                     fields.encoded_on_demand, file.type);
  fields.content_type.clear();
  AppendField(fields.content_type, "Content-Type", file.type);
}

}  // namespace http
