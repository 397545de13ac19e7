/*
 * Formats a file version and a coding as a quoted tag, straight into the object's fixed array. The
 * constructor moves one write pointer through the text and takes the length from where it stops,
 * so the header's kCapacity must cover the longest result.
 */
#include "http/files/entity_tag.hpp"

#include <cstdint>

namespace http {
namespace {

constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

// A time to the nanosecond as one number (wrapping past the year 2554 keeps it distinct).
std::uint64_t Nanoseconds(const timespec& time) {
  // Converted before multiplying, because unsigned overflow wraps while signed overflow is
  // undefined.
  return static_cast<std::uint64_t>(time.tv_sec) * kNanosecondsPerSecond +
         static_cast<std::uint64_t>(time.tv_nsec);
}

// Appends `value` in lower-case hexadecimal without leading zeros.
char* AppendHex(char* out, std::uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  // Starts at the top digit and stops skipping at shift 0, so zero still yields "0"; 0x1f6 starts
  // at shift 8.
  int shift = 60;
  while (shift > 0 && (value >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) *out++ = kDigits[(value >> shift) & 0xF];
  return out;
}

}  // namespace

FileEntityTag::FileEntityTag(const FileVersion& version, ContentCoding coding) {
  const std::uint64_t parts[] = {static_cast<std::uint64_t>(version.device),
                                 static_cast<std::uint64_t>(version.inode),
                                 static_cast<std::uint64_t>(version.size),
                                 Nanoseconds(version.modified), Nanoseconds(version.changed)};
  char* out = text_.data();
  *out++ = '"';
  for (std::uint64_t part : parts) {
    // Only the opening quote precedes the first part, which therefore gets no dash.
    if (out != text_.data() + 1) *out++ = '-';
    out = AppendHex(out, part);
  }
  if (coding != ContentCoding::kIdentity) {
    const std::string_view name = RowOf(coding).token;
    *out++ = '-';
    for (char c : name) *out++ = c;
  }
  *out++ = '"';
  length_ = static_cast<std::size_t>(out - text_.data());
}

}  // namespace http
