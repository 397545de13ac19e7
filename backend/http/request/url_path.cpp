/*
 * Converts paths between their percent-encoded and raw forms, one byte at a time, with DecodePath
 * refusing malformed escapes and EscapePath driven by a table built at compile time.
 */
#include "http/request/url_path.hpp"

#include <array>
#include <cstddef>

namespace http {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that may appear literally in a path we emit: RFC 3986 unreserved, sub-delims, ':',
// '@' and '/'. Everything else, '%' included, is escaped so the result decodes back exactly.
constexpr std::array<bool, 256> MakeKeepTable() {
  std::array<bool, 256> keep{};
  for (int c = 'A'; c <= 'Z'; ++c) keep[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) keep[c] = true;
  for (int c = '0'; c <= '9'; ++c) keep[c] = true;
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/")) keep[c] = true;
  return keep;
}

constexpr std::array<bool, 256> kKeep = MakeKeepTable();

// Where char is signed, a byte above 0x7F would be a negative index without the cast.
bool Keep(char c) { return kKeep[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // The count includes the '%' itself: "%4" at the end leaves 2 and is refused before the digits
    // are read.
    if (n - i < 3) return std::nullopt;
    const int hi = HexValue(raw[i + 1]);
    const int lo = HexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a '/'. Output is not decoded again, so "%2541" becomes "%41".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  std::size_t escaped = 0;
  for (char c : path) escaped += Keep(c) ? 0 : 1;

  std::string out;
  // An escaped byte grows from one character to three, hence two extra for each.
  out.reserve(path.size() + 2 * escaped);
  for (char c : path) {
    if (Keep(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      // High half first: a space, 0x20, becomes "%20".
      out.push_back(kUpperHex[byte >> 4]);
      out.push_back(kUpperHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace http
