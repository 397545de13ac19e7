#include "http/files/open/version_values.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "http/files/file_bounds.hpp"
#include "http/files/kind/content_type.hpp"
#include "http/files/kind/fingerprint.hpp"
#include "http/files/kind/mime_sniff.hpp"
#include "http/files/open/siblings.hpp"
#include "http/files/version/content_tag.hpp"
#include "http/files/version/version_memo.hpp"

namespace http {

bool DecideType(std::string_view name, int fd, std::uint64_t size, OpenFile& file) {
  name = name.substr(name.rfind('/') + 1);
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    file.type = ContentTypeByExtension(name.substr(dot));
    if (!file.type.empty()) return true;
  }
  char head[kSniffLength];
  ssize_t got = ::pread(fd, head, std::min<std::uint64_t>(size, sizeof head), 0);
  if (got < 0) return false;
  file.type = SniffContentType({head, static_cast<std::size_t>(got)});
  return true;
}

bool TagVersion(VersionMemo& versions, OpenFile& file, std::string_view name,
                std::size_t root_length) {
  VersionFields& fields = file.fields;
  std::string tag = static_cast<std::uint64_t>(file.version.size) > kMaxHashedFileBytes
                        ? StampEntityTag(file.version)
                        : versions.Tag(file.version, !file.provisional);
  if (tag.empty()) return false;
  fields.entity_tag = file.provisional ? WeakEntityTag(tag) : std::move(tag);
  if (const ContentCoding coding = SiblingCoding(name); coding != ContentCoding::kIdentity) {
    fields.sibling_tag = DerivedEntityTag(fields.entity_tag, CodingName(coding));
  }
  fields.fingerprinted = IsFingerprintedPath(name.substr(root_length));
  return true;
}

}  // namespace http
