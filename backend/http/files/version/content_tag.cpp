/*
 * Builds quoted entity-tags from a file's bytes or, above a size limit, from its stat stamps.
 * MakeIdentityTag picks between the two, and both ways end in AppendBase64Url over a 128-bit hash.
 * The other functions work on text alone: they add or strip the weak mark, filter characters, or
 * derive the tag of another form.
 */
#include "http/files/version/content_tag.hpp"

#include <sys/stat.h>

#include <cstdint>

#include "http/files/file_bounds.hpp"

namespace http {
namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// `hash` in base64url: 128 bits in groups of 6, the last group holding the final 2 bits, 22
// characters.
void AppendBase64Url(std::string& out, const ContentHash& hash) {
  unsigned buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : hash) {
    // Used bits may shift out of the top: at most 12 are still pending here, 4 left over plus 8
    // new.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kBase64Url[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kBase64Url[(buffer << (6 - bits)) & 0x3F]);
}

}  // namespace

std::string MakeIdentityTag(int fd, const FileVersion& version) {
  const auto size = static_cast<std::uint64_t>(version.size);
  if (size > kMaxHashedFileBytes) return StampEntityTag(version);
  ContentHash hash{};
  struct stat after {};
  // The fstat comes after the read, so that a write during the read shows as another version. A
  // failed read gives the empty result too.
  if (!HashFileBytes(fd, size, hash) || ::fstat(fd, &after) != 0 ||
      !(FileVersion::Of(after) == version)) {
    return {};
  }
  return HashEntityTag(hash);
}

std::string HashEntityTag(const ContentHash& hash) {
  std::string tag = "\"";
  AppendBase64Url(tag, hash);
  tag.push_back('"');
  return tag;
}

std::string StampEntityTag(const FileVersion& version) {
  // Each value is widened to 64 bits, so no padding bytes reach the hash; their order here is part
  // of the tag.
  const std::int64_t stamps[] = {static_cast<std::int64_t>(version.device),
                                 static_cast<std::int64_t>(version.inode),
                                 static_cast<std::int64_t>(version.size),
                                 version.modified.tv_sec,
                                 version.modified.tv_nsec,
                                 version.changed.tv_sec,
                                 version.changed.tv_nsec};
  std::string tag = "\"L";
  AppendBase64Url(tag, HashBytes(stamps, sizeof stamps));
  tag.push_back('"');
  return tag;
}

std::string WeakEntityTag(std::string_view tag) { return "W/" + std::string(tag); }

std::string_view StrongForm(std::string_view tag) {
  // The result points into the characters of `tag`, which must outlive it.
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

std::string EntityTagCharacters(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x21 || (byte >= 0x23 && byte <= 0x7E)) kept.push_back(c);
  }
  return kept;
}

std::string DerivedEntityTag(std::string_view identity_tag, std::string_view form) {
  // Cuts the closing quote, so `identity_tag` must end in one: "abc" with the form br becomes
  // "abc-br".
  std::string tag(identity_tag.substr(0, identity_tag.size() - 1));
  tag.append("-").append(form).append("\"");
  return tag;
}

}  // namespace http
