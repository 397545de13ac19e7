#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/files/coding/encoders.hpp"

namespace http {

// The content codings file answers may carry. Their order is the preference among codings
// the client accepts equally: for text, brotli's output is typically the smallest, then
// zstd's, then gzip's. Identity comes last. Each has its row in kCodingTable, in this order.
enum class ContentCoding : std::uint8_t { kBrotli, kZstd, kGzip, kIdentity };

// What the server knows of one content coding.
//
// Encoded bytes are made once per file's bytes and served many times, on threads of their
// own (file_encoder.hpp), and a deploy's forms should be made within about half a second of
// two cores. CPU time (one thread, best of 3, Debian 12's libraries) and size as a share of
// the input, summed over 10 real front-end files up to kLargeInputBytes (730 KB: a Vite 5 +
// React build's script, style, icon and page, and the scripts and styles of three more Vite
// builds), measured with bench/coding_levels.sh:
//   br 11   593 ms 19.0 %    br 10   228 ms 19.4 %    br 9  93 ms 20.7 %    br 5  9 ms 21.2 %
//   zstd 19 154 ms 20.6 %    zstd 15  57 ms 20.8 %    zstd 12  22 ms 21.4 %
//   gzip 6   11 ms 23.0 %    gzip 9   17 ms 22.8 %
// brotli 10 keeps all but 0.4 points of 11's saving for 40 % of its time, which puts every
// form of such a build (brotli, zstd and gzip, 0.39 s of CPU) within the half second.
// Inputs up to kLargeInputBytes (scripts, styles, pages) get brotli 10 and zstd 19; larger
// ones (large bundles and source maps) brotli 5 and zstd 12, which keeps a 1.2 MB map at
// 0.1 s instead of 2 s for 3 % of its size. gzip 6 throughout. The zstd window (8 MiB at
// level 19, less for smaller inputs) stays within what browsers must decode (RFC 9659).
struct CodingRow {
  ContentCoding coding;
  std::string_view token;   // in Content-Encoding and Accept-Encoding (any case there)
  std::string_view alias;   // another name Accept-Encoding may use (RFC 9110 8.4.1.3), or empty
  std::string_view suffix;  // of a precompressed sibling beside a file ("name.br")
  bool (*encode)(std::string_view input, int level, std::string& output);  // encoders.hpp
  int level;                 // for inputs up to kLargeInputBytes
  int large_level;           // for larger ones
  std::string (*release)();  // the library's release (encoders.hpp), in encoded forms' tags
};

inline constexpr std::size_t kLargeInputBytes = 256 * 1024;

inline constexpr CodingRow kCodingTable[] = {
    {ContentCoding::kBrotli, "br", "", ".br", EncodeBrotli, 10, 5, BrotliRelease},
    {ContentCoding::kZstd, "zstd", "", ".zst", EncodeZstd, 19, 12, ZstdRelease},
    {ContentCoding::kGzip, "gzip", "x-gzip", ".gz", EncodeGzip, 6, 6, ZlibRelease},
    {ContentCoding::kIdentity, "identity", "", "", nullptr, 0, 0, nullptr},
};

inline constexpr std::size_t kContentCodings = std::size(kCodingTable);

constexpr const CodingRow& RowOf(ContentCoding coding) {
  return kCodingTable[static_cast<std::size_t>(coding)];
}

// The rows are the enum's values in order, identity last; a row out of place fails the build.
constexpr bool RowsInEnumOrder() {
  for (std::size_t i = 0; i < kContentCodings; ++i) {
    if (static_cast<std::size_t>(kCodingTable[i].coding) != i) return false;
  }
  return kCodingTable[kContentCodings - 1].coding == ContentCoding::kIdentity;
}
static_assert(RowsInEnumOrder());

// The longest token of a coding other than identity (entity tags carry it).
constexpr std::size_t LongestEncodingToken() {
  std::size_t longest = 0;
  for (std::size_t i = 0; i + 1 < kContentCodings; ++i) {
    longest = std::max(longest, kCodingTable[i].token.size());
  }
  return longest;
}

// A set of ContentCoding values, one bit each.
using CodingSet = std::uint8_t;
constexpr CodingSet Bit(ContentCoding coding) {
  return static_cast<CodingSet>(1u << static_cast<unsigned>(coding));
}
static_assert(kContentCodings <= 8, "CodingSet holds one bit per coding");

// Every coding but identity.
inline constexpr CodingSet kAllEncodings =
    static_cast<CodingSet>((1u << (kContentCodings - 1)) - 1);

// The Content-Encoding token ("br", "zstd", "gzip"); empty for identity, which is never sent.
constexpr std::string_view CodingName(ContentCoding coding) {
  return coding == ContentCoding::kIdentity ? std::string_view() : RowOf(coding).token;
}
// The suffix a precompressed sibling of a file carries (".br", ".zst", ".gz"); empty for
// identity.
constexpr std::string_view CodingFileSuffix(ContentCoding coding) { return RowOf(coding).suffix; }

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
