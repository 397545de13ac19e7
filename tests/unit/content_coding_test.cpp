#include "http/files/coding/content_coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace http {
namespace {

constexpr ContentCoding kBr = ContentCoding::kBrotli;
constexpr ContentCoding kZstd = ContentCoding::kZstd;
constexpr ContentCoding kGzip = ContentCoding::kGzip;
constexpr ContentCoding kIdentity = ContentCoding::kIdentity;

struct NegotiationCase {
  std::optional<std::string_view> field;
  ContentCoding all_available;  // Choice when br, zstd and gzip are all available.
  ContentCoding gzip_only;      // Choice when only gzip is available.
  bool identity_refused;
};

TEST(ContentCodingTest, NegotiationTable) {
  const NegotiationCase cases[] = {
      // No field, an empty one, or only unknown codings: the bytes of the file.
      {std::nullopt, kIdentity, kIdentity, false},
      {"", kIdentity, kIdentity, false},
      {" , ,\t", kIdentity, kIdentity, false},
      {"deflate, compress", kIdentity, kIdentity, false},
      // Browsers' fields: the smallest coding among equals.
      {"gzip, deflate, br", kBr, kGzip, false},
      {"gzip, deflate, br, zstd", kBr, kGzip, false},
      {"gzip, zstd", kZstd, kGzip, false},
      {"GZIP", kGzip, kGzip, false},
      {"x-gzip", kGzip, kGzip, false},
      {"Br, ZSTD", kBr, kIdentity, false},
      // Weights decide before the preference order.
      {"br;q=0.5, gzip;q=0.8", kGzip, kGzip, false},
      {"br;q=0.5, gzip;q=0.8, zstd;q=0.801", kZstd, kGzip, false},
      {"br;q=1.0, gzip;q=1.000", kBr, kGzip, false},
      {"br ; q=0.9 ,gzip\t;\tQ=0.2", kBr, kGzip, false},
      {"br;q=0.001", kBr, kIdentity, false},
      {"br;q=0., gzip;q=0.5", kGzip, kGzip, false},
      // q=0 refuses a coding; the first entry for a coding counts.
      {"br;q=0, gzip", kGzip, kGzip, false},
      {"gzip;q=0, gzip", kIdentity, kIdentity, false},
      {"gzip, gzip;q=0", kGzip, kGzip, false},
      // "*" covers what is not listed, identity included.
      {"*", kBr, kGzip, false},
      {"*;q=0.5, br;q=0.4", kZstd, kGzip, false},
      {"*;q=0", kIdentity, kIdentity, true},
      {"*;q=0, gzip", kGzip, kGzip, true},
      {"*;q=0, identity", kIdentity, kIdentity, false},
      // Identity refused, preferred, or equal to a coding (the coding wins a tie).
      {"identity;q=0", kIdentity, kIdentity, true},
      {"br, identity;q=0", kBr, kIdentity, true},
      {"identity, gzip;q=0.5", kIdentity, kIdentity, false},
      {"identity;q=0.5, gzip;q=0.5", kGzip, kGzip, false},
      {"gzip;q=0.5", kGzip, kGzip, false},
      // Malformed fields: identity only, whatever else they list.
      {"gzip;q=0.0001", kIdentity, kIdentity, false},
      {"gzip;q=1.001", kIdentity, kIdentity, false},
      {"gzip;q=1.5", kIdentity, kIdentity, false},
      {"gzip;q=2", kIdentity, kIdentity, false},
      {"gzip;q=", kIdentity, kIdentity, false},
      {"gzip;q", kIdentity, kIdentity, false},
      {"gzip;", kIdentity, kIdentity, false},
      {"gzip;q = 0.5", kIdentity, kIdentity, false},
      {"gzip;level=9", kIdentity, kIdentity, false},
      {"gzip;q=0.5x", kIdentity, kIdentity, false},
      {"gzip br", kIdentity, kIdentity, false},
      {"br, gzip;q=0.5;q=0.4", kIdentity, kIdentity, false},
      {"br, \"gzip\"", kIdentity, kIdentity, false},
      {"br, identity;q=0, gzip;q=-1", kIdentity, kIdentity, false},
      {std::string_view("br\0", 3), kIdentity, kIdentity, false},
  };
  for (const NegotiationCase& c : cases) {
    const std::string label(c.field.value_or("<absent>"));
    const AcceptedCodings accepted = ParseAcceptEncoding(c.field);
    EXPECT_EQ(ChooseCoding(accepted, kAllEncodings), c.all_available) << label;
    EXPECT_EQ(ChooseCoding(accepted, Bit(kGzip)), c.gzip_only) << label;
    EXPECT_EQ(ChooseCoding(accepted, 0), kIdentity) << label;
    EXPECT_EQ(accepted.IdentityRefused(), c.identity_refused) << label;
  }
}

TEST(ContentCodingTest, WeightsInThousandths) {
  const AcceptedCodings accepted = ParseAcceptEncoding("br;q=0.125, zstd;q=0.5, gzip;q=0.07");
  EXPECT_EQ(accepted.Weight(kBr), 125);
  EXPECT_EQ(accepted.Weight(kZstd), 500);
  EXPECT_EQ(accepted.Weight(kGzip), 70);
  EXPECT_EQ(accepted.Weight(kIdentity), 1);  // Not listed: acceptable, below every coding.
}

// Thousands of entries, a weight with a million decimals: one pass, and the answer a
// malformed or unhelpful field deserves.
TEST(ContentCodingTest, AbsurdFields) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "unknown-coding-" + std::to_string(i) + ";q=0.5, ";
  many += "gzip;q=0.3";
  EXPECT_EQ(ChooseCoding(ParseAcceptEncoding(many), kAllEncodings), kGzip);

  const std::string precise = "br;q=0." + std::string(1'000'000, '1');
  const AcceptedCodings malformed = ParseAcceptEncoding(precise);
  EXPECT_EQ(ChooseCoding(malformed, kAllEncodings), kIdentity);
  EXPECT_FALSE(malformed.IdentityRefused());

  const std::string long_name(1'000'000, 'b');
  EXPECT_EQ(ChooseCoding(ParseAcceptEncoding(long_name + ", br"), kAllEncodings), kBr);
}

TEST(ContentCodingTest, NamesAndSuffixes) {
  EXPECT_EQ(CodingName(kBr), "br");
  EXPECT_EQ(CodingName(kZstd), "zstd");
  EXPECT_EQ(CodingName(kGzip), "gzip");
  EXPECT_EQ(CodingName(kIdentity), "");
  EXPECT_EQ(CodingFileSuffix(kBr), ".br");
  EXPECT_EQ(CodingFileSuffix(kZstd), ".zst");
  EXPECT_EQ(CodingFileSuffix(kGzip), ".gz");
  EXPECT_EQ(CodingFileSuffix(kIdentity), "");
}

}  // namespace
}  // namespace http
