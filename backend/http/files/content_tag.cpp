/*
 * Builds quoted entity-tags for files and for forms derived from them. MakeIdentityTag picks
 * between a hash of the bytes and a stamp of size and time, and DerivedEntityTag extends a
 * finished tag. An empty string from MakeIdentityTag means no tag could be made, so callers must
 * check for it before deriving another.
 */
#include "http/files/content_tag.hpp"

#include <sys/stat.h>

#include <cstdint>

#include "http/files/file_bounds.hpp"

namespace http {
namespace {

constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void AppendHex(std::string& out, std::uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  // Skips leading zero digits but stops at the last one, so 0 gives "0" and 0x1f gives "1f".
  int shift = 60;
  while (shift > 0 && (value >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string MakeIdentityTag(int fd, const FileVersion& version) {
  const auto size = static_cast<std::uint64_t>(version.size);
  if (size > kMaxHashedFileBytes) return StampEntityTag(version);
  ContentHash hash{};
  struct stat after {};
  // The fstat must come after the read: a rewrite to the same length while hashing would pass the
  // length check.
  if (!HashFileBytes(fd, size, hash) || ::fstat(fd, &after) != 0 ||
      !(FileVersion::Of(after) == version)) {
    return {};
  }
  return HashEntityTag(hash);
}

std::string HashEntityTag(const ContentHash& hash) {
  std::string tag = "\"";
  // 128 bits in groups of 6, the last group holding the final 2 bits: 22 characters.
  unsigned buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : hash) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      tag.push_back(kBase64Url[(buffer >> bits) & 0x3F]);
    }
  }
  // Sixteen bytes fill 21 groups (126 bits); the 2 bits left are shifted up by 4 to form the last
  // character.
  if (bits > 0) tag.push_back(kBase64Url[(buffer << (6 - bits)) & 0x3F]);
  tag.push_back('"');
  return tag;
}

std::string StampEntityTag(const FileVersion& version) {
  std::string tag = "\"L";
  AppendHex(tag, static_cast<std::uint64_t>(version.size));
  tag.push_back('.');
  AppendHex(tag, static_cast<std::uint64_t>(version.modified.tv_sec) * 1'000'000'000u +
                     static_cast<std::uint64_t>(version.modified.tv_nsec));
  tag.push_back('"');
  return tag;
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
  // Drops the closing quote without looking at it, so `identity_tag` must be a complete quoted
  // tag.
  std::string tag(identity_tag.substr(0, identity_tag.size() - 1));
  tag.append("-").append(form).append("\"");
  return tag;
}

}  // namespace http
