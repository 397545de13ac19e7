/*
 * Prepares a file version's response header lines once per content coding, as wire text stored in
 * the file's fields. DescribeVersion first settles the date and whether answers vary by coding,
 * then each form's tag, and last the text, which reads all of these, so the steps keep this order.
 * AppendSharedFields and CacheControlOf hold the rules for which lines appear and how long caches
 * may reuse an answer.
 */
#include "http/files/version_fields.hpp"

#include <cstdint>

#include "http/files/compression.hpp"
#include "http/files/content_tag.hpp"
#include "http/response/http_date.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

bool IsHtml(std::string_view content_type) {
  // "text/html; charset=utf-8" is cut to "text/html"; with no separator the whole value is
  // compared.
  const std::string_view type = content_type.substr(0, content_type.find_first_of("; \t"));
  return EqualsIgnoreCase(type, "text/html");
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

void AppendSharedFields(std::string& out, std::string_view last_modified, bool accepts_ranges,
                        std::string_view etag, bool varies_by_coding,
                        std::string_view cache_control) {
  if (!last_modified.empty()) AppendField(out, "Last-Modified", last_modified);
  if (accepts_ranges) AppendField(out, "Accept-Ranges", "bytes");
  if (!etag.empty()) AppendField(out, "Etag", etag);
  if (varies_by_coding) AppendField(out, "Vary", "Accept-Encoding");
  if (!cache_control.empty()) AppendField(out, "Cache-Control", cache_control);
}

std::string_view CacheControlOf(std::string_view type, bool fingerprinted, bool provisional) {
  // Tested before the fingerprint, so a fingerprinted file that is provisional or HTML still gets
  // no-cache.
  if (provisional || IsHtml(type)) return "no-cache";
  return fingerprinted ? kYearCacheControl : "";
}

void DescribeVersion(OpenFile& file) {
  VersionFields& fields = file.fields;
  const auto size = static_cast<std::uint64_t>(file.version.size);
  fields.last_modified = FormatHttpDate(file.version.modified.tv_sec);
  fields.encoded_on_demand = EncodedOnDemand(size, file.type);
  // The identity answer varies too: without Vary a cache could give one coding's answer to clients
  // that asked for another.
  fields.varies_by_coding = fields.encoded_on_demand || file.siblings != 0;
  for (const CodingRow& row : kCodingTable) {
    fields.form_tags[static_cast<std::size_t>(row.coding)] =
        row.coding == ContentCoding::kIdentity ? fields.entity_tag
        : fields.encoded_on_demand
            ? DerivedEntityTag(fields.entity_tag, EncodedFormName(row.coding, size))
            : std::string();
  }
  const std::string_view cache_control =
      CacheControlOf(file.type, fields.fingerprinted, file.provisional);
  std::string answer;  // built here, so each entry's copy takes only the bytes it needs
  for (const CodingRow& row : kCodingTable) {
    const auto coding = static_cast<std::size_t>(row.coding);
    const bool identity = row.coding == ContentCoding::kIdentity;
    answer.clear();
    if (identity || fields.encoded_on_demand) {
      AppendSharedFields(answer, fields.last_modified, true, fields.form_tags[coding],
                         fields.varies_by_coding, cache_control);
    }
    // Taken before Content-Encoding and Content-Type are added, so it marks where the
    // status-independent lines end; 0 for a coding not made on demand, whose text stays empty.
    fields.shared_length[coding] = static_cast<std::uint32_t>(answer.size());
    if (!answer.empty()) {
      if (!identity) AppendField(answer, "Content-Encoding", row.token);
      AppendField(answer, "Content-Type", file.type);
    }
    fields.answer_fields[coding] = std::string(answer);
  }
}

}  // namespace http
