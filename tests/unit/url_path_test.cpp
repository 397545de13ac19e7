/*
 * Pins down percent-decoding and percent-escaping of paths, first with tables of input and
 * expected output, then with a round trip that feeds the result of EscapePath to DecodePath.
 * Decoding gives nullopt for a malformed escape anywhere in the input, while escaping must have an
 * answer for every byte, including NUL and bytes that are not valid UTF-8. Both leave '+' as it
 * is.
 */
#include "http/request/url_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace http {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string raw;
  // nullopt means the whole input is refused: "/good%41/bad%x" yields no partial "/goodA". An
  // empty string is a successful result.
  std::optional<std::string> want;
};

TEST(DecodePathTest, Table) {
  // Decoding is a single pass, so "%2525" becomes "%25" and not "%". The s suffix keeps embedded
  // NULs, where a plain literal would be cut short.
  const std::vector<DecodeCase> cases = {
      {"", ""},
      {"/plain/path", "/plain/path"},
      {"/a%20b", "/a b"},
      {"%41%62", "Ab"},
      {"%2f%2F", "//"},
      {"%00", "\0"s},
      {"a%00b", "a\0b"s},
      {"%25", "%"},
      {"%2525", "%25"},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"%ff%FF", "\xFF\xFF"},
      {"a+b", "a+b"},
      {"/\xC3\xA9", "/\xC3\xA9"},
      {"%3F%23", "?#"},
      // Malformed escapes.
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%4g", std::nullopt},
      {"%g4", std::nullopt},
      {"/ok%", std::nullopt},
      {"/ok%2", std::nullopt},
      {"%%41", std::nullopt},
      {"% 41", std::nullopt},
      {"%+1", std::nullopt},
      {"%-1", std::nullopt},
      {"%"s + '\0' + '0', std::nullopt},
      {"/good%41/bad%x", std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(DecodePath(c.raw), c.want) << "raw: " << c.raw;
  }
}

// The view ends inside an escape whose hex digits follow in memory: they must not be read.
TEST(DecodePathTest, EscapeTruncatedByEndOfView) {
  // The shortened views below are "/x%4" and "/x%".
  constexpr std::string_view kBuffer = "/x%41";
  EXPECT_EQ(DecodePath(kBuffer.substr(0, 4)), std::nullopt);
  EXPECT_EQ(DecodePath(kBuffer.substr(0, 3)), std::nullopt);
  EXPECT_EQ(DecodePath(kBuffer), "/xA");
}

struct EscapeCase {
  std::string path;
  std::string want;
};

TEST(EscapePathTest, Table) {
  const std::vector<EscapeCase> cases = {
      {"", ""},
      {"/AZaz09-._~!$&'()*+,;=:@/", "/AZaz09-._~!$&'()*+,;=:@/"},
      {"/a b", "/a%20b"},
      {"%", "%25"},
      {"?#", "%3F%23"},
      {"\"<>", "%22%3C%3E"},
      {"\\", "%5C"},
      {"\0"s, "%00"},
      {"\x01\x1F\x7F", "%01%1F%7F"},
      {"[]{}|^`", "%5B%5D%7B%7D%7C%5E%60"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xFF", "%FF"},
      {"/dir/file name?.txt", "/dir/file%20name%3F.txt"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(EscapePath(c.path), c.want) << "path: " << c.path;
  }
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(EscapePathTest, RoundTripsEveryByteString) {
  // A fixed seed repeats the same inputs on each run with the same standard library.
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> length_dist(0, 64);
  std::uniform_int_distribution<int> byte_dist(0, 255);
  std::vector<std::string> inputs;
  // Covers each byte value for certain; the random strings add combinations and lengths from 0 to
  // 64.
  for (int b = 0; b < 256; ++b) inputs.emplace_back(1, static_cast<char>(b));
  for (int i = 0; i < 5000; ++i) {
    std::string s(length_dist(rng), '\0');
    for (char& c : s) c = static_cast<char>(byte_dist(rng));
    inputs.push_back(std::move(s));
  }

  for (const std::string& input : inputs) {
    const std::string escaped = EscapePath(input);
    // Nothing that could end the path or start a query/fragment survives, and every '%'
    // introduces a well-formed upper-case escape.
    ASSERT_EQ(escaped.find_first_of("?# \"<>\\"), std::string::npos) << escaped;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      const auto byte = static_cast<unsigned char>(escaped[i]);
      // Only visible ASCII may remain: space, control bytes, DEL and everything from 0x80 up must
      // have been escaped.
      ASSERT_TRUE(byte > 0x20 && byte < 0x7F) << escaped;
      if (escaped[i] == '%') {
        // Has to come before the next check, which reads escaped[i + 2]; a failed ASSERT leaves
        // the test.
        ASSERT_LT(i + 2, escaped.size()) << escaped;
        ASSERT_TRUE(IsUpperHex(escaped[i + 1]) && IsUpperHex(escaped[i + 2])) << escaped;
      }
    }
    ASSERT_EQ(DecodePath(escaped), input) << escaped;
  }
}

}  // namespace
}  // namespace http
