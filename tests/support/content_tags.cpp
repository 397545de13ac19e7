/*
 * Builds expected entity-tags in two steps: ContentTag hashes the bytes into a quoted tag, and
 * EncodedFormTag extends that tag with the coding, level and library version. Level has to follow
 * the service's own settings, or the expected tags stop matching.
 */
#include "support/content_tags.hpp"

#include <brotli/encode.h>
#include <xxhash.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>

namespace testing_support {
namespace {

std::string Base64Url(const unsigned char* bytes, std::size_t length) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  for (std::size_t i = 0; i < length; i += 3) {
    std::uint32_t group = bytes[i] << 16;
    if (i + 1 < length) group |= bytes[i + 1] << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    // No padding is written: a 16-byte digest gives five full groups (20 characters) and 2 more
    // for its last byte, 22 in all.
    const std::size_t characters = i + 2 < length ? 4 : i + 1 < length ? 3 : 2;
    for (std::size_t c = 0; c < characters; ++c) text += kAlphabet[(group >> (18 - 6 * c)) & 63];
  }
  return text;
}

// The levels the service encodes with: a lower one above 256 KiB.
int Level(std::string_view coding, std::size_t size) {
  const bool large = size > 256 * 1024;
  if (coding == "br") return large ? 5 : 10;
  if (coding == "zstd") return large ? 12 : 19;
  return 6;
}

std::string LibraryVersion(std::string_view coding) {
  if (coding == "br") {
    // Brotli packs its version as major above bit 24, then 12 bits each for minor and patch:
    // 0x1001000 reads "1.1.0".
    const std::uint32_t v = BrotliEncoderVersion();
    return std::to_string(v >> 24) + "." + std::to_string((v >> 12) & 0xFFF) + "." +
           std::to_string(v & 0xFFF);
  }
  if (coding == "zstd") return ZSTD_versionString();
  return zlibVersion();
}

}  // namespace

std::string ContentTag(std::string_view bytes) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.data(), bytes.size()));
  return "\"" + Base64Url(canonical.digest, sizeof canonical.digest) + "\"";
}

std::string EncodedFormTag(std::string_view identity_tag, std::string_view coding,
                           std::size_t size) {
  // Drops the closing quote, which the return statement puts back after the suffix.
  std::string tag(identity_tag.substr(0, identity_tag.size() - 1));
  tag.append("-").append(coding).append(std::to_string(Level(coding, size)));
  return tag + "-" + LibraryVersion(coding) + "\"";
}

}  // namespace testing_support
