/*
 * Turns what was decided about one file version into the values its answers carry. It settles
 * whether the server encodes the file itself, derives a tag for each encoded form from the
 * identity tag, and then writes one prepared set of fields per coding into `fields.written`.
 */
#include "http/files/open/version_fields.hpp"

#include <cstdint>

#include "http/files/answer_fields.hpp"
#include "http/files/coding/compression.hpp"
#include "http/files/version/content_tag.hpp"
#include "http/response/http_date.hpp"

namespace http {

void DescribeVersion(OpenFile& file) {
  VersionFields& fields = file.fields;
  const auto size = static_cast<std::uint64_t>(file.version.size);
  fields.last_modified = FormatHttpDate(file.version.modified.tv_sec);
  fields.encoded_on_demand = EncodedOnDemand(size, file.type);
  // A sibling alone is enough: which bytes are sent then depends on the accepted codings, even
  // when nothing is encoded on demand.
  fields.varies_by_coding = fields.encoded_on_demand || file.siblings != 0;
  for (const CodingRow& row : kCodingTable) {
    if (row.coding == ContentCoding::kIdentity || !fields.encoded_on_demand) continue;
    fields.form_tags[static_cast<std::size_t>(row.coding)] =
        DerivedEntityTag(fields.entity_tag, EncodedFormName(row.coding, size));
  }
  fields.cache_control = FinalCacheControl(file.type, fields.fingerprinted);
  const std::string_view cache_control = CacheControlOf(fields.cache_control, file.provisional);
  // A second pass, since each write reads the form tags and the cache control set above. Without
  // encoding on demand only the identity row is written.
  for (const CodingRow& row : kCodingTable) {
    if (row.coding != ContentCoding::kIdentity && !fields.encoded_on_demand) continue;
    const auto coding = static_cast<std::size_t>(row.coding);
    fields.written[coding].Write({.last_modified = fields.last_modified,
                                  .accepts_ranges = true,
                                  .etag = row.coding == ContentCoding::kIdentity
                                              ? std::string_view(fields.entity_tag)
                                              : std::string_view(fields.form_tags[coding]),
                                  .varies_by_coding = fields.varies_by_coding,
                                  .cache_control = cache_control,
                                  .content_encoding = CodingName(row.coding),
                                  .content_type = file.type});
  }
}

}  // namespace http
