/*
 * Decides the type, tags and prepared fields of a file version when its entry is made. DecideType
 * needs only the name and the open descriptor; TagVersion needs the version and `provisional` set,
 * and its sibling_tag steers the sibling lookup; DescribeVersion comes last, as it reads the
 * results of all of these.
 */
#include "http/files/open/version_values.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "http/files/answer_fields.hpp"
#include "http/files/coding/compression.hpp"
#include "http/files/file_bounds.hpp"
#include "http/files/kind/content_type.hpp"
#include "http/files/kind/fingerprint.hpp"
#include "http/files/kind/mime_sniff.hpp"
#include "http/files/open/siblings.hpp"
#include "http/files/version/content_tag.hpp"
#include "http/files/version/version_memo.hpp"
#include "http/response/http_date.hpp"

namespace http {

bool DecideType(std::string_view name, int fd, std::uint64_t size, OpenFile& file) {
  // Directories go first, so the dot in "/srv/v1.2/readme" is not taken for an extension. Without
  // a slash, npos + 1 wraps to 0 and the whole name stays.
  name = name.substr(name.rfind('/') + 1);
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    file.type = ContentTypeByExtension(name.substr(dot));
    // An extension with no known type falls through to the sniffing below.
    if (!file.type.empty()) return true;
  }
  char head[kSniffLength];
  ssize_t got = ::pread(fd, head, std::min<std::uint64_t>(size, sizeof head), 0);
  // errno is still pread's here, and OpenFileCache::Make returns it to its caller.
  if (got < 0) return false;
  file.type = SniffContentType({head, static_cast<std::size_t>(got)});
  return true;
}

bool TagVersion(VersionMemo& versions, OpenFile& file, std::string_view name,
                std::size_t root_length) {
  VersionFields& fields = file.fields;
  // Above the hashing limit the tag comes from the version's stamps, without asking the memo.
  std::string tag = static_cast<std::uint64_t>(file.version.size) > kMaxHashedFileBytes
                        ? StampEntityTag(file.version)
                        : versions.Tag(file.version, !file.provisional);
  if (tag.empty()) return false;
  fields.entity_tag = file.provisional ? WeakEntityTag(tag) : std::move(tag);
  if (const ContentCoding coding = SiblingCoding(name); coding != ContentCoding::kIdentity) {
    // Derived after the weakening above, so a provisional sibling's tag starts from the weak form.
    fields.sibling_tag = DerivedEntityTag(fields.entity_tag, CodingName(coding));
  }
  // `root_length` must not exceed the name's length, or substr throws.
  fields.fingerprinted = IsFingerprintedPath(name.substr(root_length));
  return true;
}

void DescribeVersion(OpenFile& file) {
  VersionFields& fields = file.fields;
  const auto size = static_cast<std::uint64_t>(file.version.size);
  fields.last_modified = FormatHttpDate(file.version.modified.tv_sec);
  fields.encoded_on_demand = EncodedOnDemand(size, file.type);
  fields.varies_by_coding = fields.encoded_on_demand || file.siblings != 0;
  for (const CodingRow& row : kCodingTable) {
    // Identity gets no form tag, as its answers use entity_tag itself.
    if (row.coding == ContentCoding::kIdentity || !fields.encoded_on_demand) continue;
    fields.form_tags[static_cast<std::size_t>(row.coding)] =
        DerivedEntityTag(fields.entity_tag, EncodedFormName(row.coding, size));
  }
  fields.cache_control = FinalCacheControl(file.type, fields.fingerprinted);
  // Takes `provisional` too, so a version that has not rested can get another cache policy than
  // its type and name alone would give.
  const std::string_view cache_control = CacheControlOf(fields.cache_control, file.provisional);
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
