#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "http/files/content_coding.hpp"
#include "http/files/file_version.hpp"

namespace http {

// The strong entity-tag of a file answer (RFC 9110 8.8.3), formatted into storage of its own:
// making one allocates nothing.
//
// It is the file's version in hexadecimal, "device-inode-size-modified-changed" (both times
// in nanoseconds), then "-" and the coding's name for an encoded form:
//   "fd01-2a3b-1f6e4-17a2b3c4d5e6f708-17a2b3c4d5e6f708"      the file's own bytes
//   "fd01-2a3b-1f6e4-17a2b3c4d5e6f708-17a2b3c4d5e6f708-br"   its brotli form
// Every write to the file changes its version (see FileVersion), so the tag changes with the
// bytes; each coding is a representation of its own with bytes of its own, so each has a tag
// of its own. A precompressed sibling's tag is its own file's version with the coding's name,
// so it differs from the tag of the sibling asked for by its own name.
class FileEntityTag {
 public:
  FileEntityTag() = default;
  FileEntityTag(const FileVersion& version, ContentCoding coding);

  // With the quotes; empty for a default-constructed tag.
  std::string_view view() const { return {text_.data(), length_}; }

 private:
  // Two quotes, five 64-bit numbers in hexadecimal with a dash between, "-zstd".
  static constexpr std::size_t kCodingRoom = 5;
  static constexpr std::size_t kCapacity = 2 + 5 * 16 + 4 + kCodingRoom;
  static_assert(1 + LongestEncodingToken() <= kCodingRoom,
                "a coding's token must fit the tag's storage: widen kCodingRoom");
  std::array<char, kCapacity> text_{};
  std::size_t length_ = 0;
};

}  // namespace http
