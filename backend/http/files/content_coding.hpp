#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace http {

// The content codings file answers may carry. Their order is the preference among codings
// the client accepts equally: for text, brotli's output is typically the smallest, then
// zstd's, then gzip's.
enum class ContentCoding : std::uint8_t { kBrotli, kZstd, kGzip, kIdentity };

inline constexpr std::size_t kContentCodings = 4;

// A set of ContentCoding values, one bit each.
using CodingSet = std::uint8_t;
constexpr CodingSet Bit(ContentCoding coding) {
  return static_cast<CodingSet>(1u << static_cast<unsigned>(coding));
}
inline constexpr CodingSet kAllEncodings =
    Bit(ContentCoding::kBrotli) | Bit(ContentCoding::kZstd) | Bit(ContentCoding::kGzip);

// The Content-Encoding token ("br", "zstd", "gzip"); empty for identity.
std::string_view CodingName(ContentCoding coding);
// The suffix a precompressed sibling of a file carries (".br", ".zst", ".gz"); empty for
// identity.
std::string_view CodingFileSuffix(ContentCoding coding);

// What an Accept-Encoding field (RFC 9110 12.5.3) says of each coding: its weight in
// thousandths, 0 for "not acceptable".
struct AcceptedCodings {
  std::array<std::uint16_t, kContentCodings> weight{};

  std::uint16_t Weight(ContentCoding coding) const {
    return weight[static_cast<std::size_t>(coding)];
  }
  // "identity;q=0", or "*;q=0" without an entry for identity. No answer can honour that for
  // a file without an encoded form. 406 would help no client and 415 is about request
  // content, so the file service sends identity anyway, as the RFC allows a server to do.
  bool IdentityRefused() const { return Weight(ContentCoding::kIdentity) == 0; }
};

// Reads the (combined) Accept-Encoding field value; nullopt when the request has none.
//
// - No field, an empty value, or a value that breaks the grammar: identity only. A request
//   without the field gets the bytes it always got; a malformed one is not guessed at. The
//   grammar is strict: "q=" (case-insensitive) is the only parameter, a weight has at most
//   three decimals ("0.0001" is malformed) and is at most 1.
// - Coding names are case-insensitive; "x-gzip" is gzip (RFC 9110 8.4.1.3). Unknown codings
//   are skipped. For a coding listed twice the first entry counts.
// - "*" gives its weight to every coding not listed, identity included.
// - Identity not mentioned (nor covered by "*") is acceptable at the lowest weight, so any
//   acceptable coding is preferred to it; "identity;q=1, gzip;q=0.5" keeps identity first.
//
// One pass over the value, a fixed cost per byte and no allocation, whatever the number of
// entries or the length of a weight.
AcceptedCodings ParseAcceptEncoding(std::optional<std::string_view> field);

// The coding to answer with among `available` (identity is always available): the available
// coding of the highest weight, ties to the earlier in the enum's order; identity when none
// is acceptable or identity's own weight is higher.
ContentCoding ChooseCoding(const AcceptedCodings& accepted, CodingSet available);

}  // namespace http
