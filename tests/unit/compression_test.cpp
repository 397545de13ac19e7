/*
 * Encodes known inputs with each coding and undoes the result with separate decoders from the test
 * support code, so a fault shared by an encoder and its own reader cannot hide. Further tests look
 * inside the encoded bytes for the gzip signature and the zstd window. The rest cover the two
 * decisions around encoding: whether a media type is compressible, and whether the bytes saved
 * justify using the encoded form. The tests share constants and helpers but no mutable state, so
 * they can run in any order.
 */
#include "http/files/coding/compression.hpp"

#include <gtest/gtest.h>
// ZSTD_getFrameHeader, to check the window a frame asks of its decoder.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "support/decoders.hpp"
#include "support/script_text.hpp"

namespace http {
namespace {

// `expected_size` is the length of the original input, not of `encoded`.
std::string Decode(ContentCoding coding, std::string_view encoded, std::size_t expected_size) {
  return testing_support::DecodeContent(CodingName(coding), encoded, expected_size);
}

using testing_support::ScriptText;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The cast keeps
// the low eight bits of each 32-bit draw.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Identity is left out because Compress returns false for it; IdentityIsNoEncoding covers that.
constexpr ContentCoding kEncodings[] = {ContentCoding::kBrotli, ContentCoding::kZstd,
                                        ContentCoding::kGzip};

// Each library's own decoder gives back the input, on both sides of the level change at
// 256 KiB, for empty and incompressible input too.
TEST(CompressionTest, EachCodingDecodesToTheInput) {
  struct Input {
    std::string bytes;
    // True when the encoded form must be under a quarter of the input. It cannot hold for the
    // empty input, where the limit is 0 bytes.
    bool shrinks;
  };
  const Input inputs[] = {{"", false},
                          {"a", false},
                          {ScriptText(20 * 1024), true},
                          {ScriptText(256 * 1024), true},
                          {ScriptText(256 * 1024 + 1), true},
                          {ScriptText(700 * 1024), true},
                          {RandomBytes(64 * 1024), false}};
  for (ContentCoding coding : kEncodings) {
    for (const Input& input : inputs) {
      const std::size_t size = input.bytes.size();
      // Starting with old content shows that Compress replaces the string; appended output would
      // leave these bytes in front and break decoding.
      std::string encoded = "stale bytes from an earlier use";
      ASSERT_TRUE(Compress(coding, input.bytes, encoded)) << CodingName(coding) << " " << size;
      EXPECT_EQ(Decode(coding, encoded, size), input.bytes) << CodingName(coding) << " " << size;
      if (input.shrinks) {
        EXPECT_LT(encoded.size(), size / 4) << CodingName(coding) << " " << size;
      }
    }
  }
}

TEST(CompressionTest, GzipHasTheGzipWrapper) {
  std::string encoded;
  ASSERT_TRUE(Compress(ContentCoding::kGzip, ScriptText(1000), encoded));
  // 18 bytes is a 10-byte gzip header plus an 8-byte trailer. Stopping here on failure also keeps
  // the two index reads below in range.
  ASSERT_GE(encoded.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(encoded[0]), 0x1f);
  // Where char is signed, 0x8b would read as -117 without the cast.
  EXPECT_EQ(static_cast<unsigned char>(encoded[1]), 0x8b);
}

// Browsers refuse zstd frames whose window exceeds 8 MiB.
TEST(CompressionTest, ZstdWindowWithinWhatBrowsersDecode) {
  // One size on each side of the 256 KiB level change, so the window is checked at both levels.
  for (std::size_t size : {std::size_t{200 * 1024}, std::size_t{3 * 1024 * 1024}}) {
    std::string encoded;
    ASSERT_TRUE(Compress(ContentCoding::kZstd, ScriptText(size), encoded));
    ZSTD_frameHeader header{};
    // Zero means the header was parsed in full; a positive result asks for more input or is an
    // error code, and windowSize would then mean nothing.
    ASSERT_EQ(ZSTD_getFrameHeader(&header, encoded.data(), encoded.size()), 0u);
    EXPECT_LE(header.windowSize, 8u * 1024 * 1024) << size;
  }
}

TEST(CompressionTest, IdentityIsNoEncoding) {
  // The old content must be gone even though Compress returns false.
  std::string encoded = "x";
  EXPECT_FALSE(Compress(ContentCoding::kIdentity, "text", encoded));
  EXPECT_EQ(encoded, "");
}

TEST(CompressionTest, CompressibleTypes) {
  // Parameters, letter case and a space before the semicolon must not matter. "application/jsonx"
  // rules out a prefix match, and "+json" shows that the suffix alone, without a type in front, is
  // not enough.
  const std::pair<std::string_view, bool> cases[] = {
      {"text/html; charset=utf-8", true},
      {"TEXT/CSS", true},
      {"text/javascript; charset=utf-8", true},
      {"text/plain", true},
      {"application/javascript", true},
      {"application/json", true},
      {"application/JSON ; charset=utf-8", true},
      {"application/manifest+json", true},
      {"application/ld+json", true},
      {"application/xml", true},
      {"application/atom+xml", true},
      {"image/svg+xml", true},
      {"application/wasm", true},
      {"image/png", false},
      {"image/jpeg", false},
      {"image/webp", false},
      {"image/vnd.microsoft.icon", false},
      {"audio/mpeg", false},
      {"video/mp4", false},
      {"font/woff2", false},
      {"font/woff", false},
      {"application/zip", false},
      {"application/gzip", false},
      {"application/pdf", false},
      {"application/octet-stream", false},
      {"application/jsonx", false},
      {"+json", false},
      {"", false},
  };
  for (const auto& [type, compressible] : cases) {
    EXPECT_EQ(IsCompressibleType(type), compressible) << type;
  }
}

// Arguments are the original size, then the encoded size. The saving must reach both 64 bytes and
// 5 % of the original: 63 of 1000 bytes is 6.3 % but too few, and 4999 of 100000 is plenty of
// bytes but under 5 %.
TEST(CompressionTest, WorthEncoding) {
  EXPECT_TRUE(WorthEncoding(1000, 500));
  EXPECT_TRUE(WorthEncoding(1000, 936));   // 64 bytes, 6.4 %.
  EXPECT_FALSE(WorthEncoding(1000, 937));  // 63 bytes.
  EXPECT_TRUE(WorthEncoding(100000, 95000));
  EXPECT_FALSE(WorthEncoding(100000, 95001));  // Less than 5 %.
  EXPECT_FALSE(WorthEncoding(1000, 1000));
  // Unsigned subtraction would wrap here and look like a huge saving.
  EXPECT_FALSE(WorthEncoding(1000, 2000));
  // 5 % of nothing is nothing, so it is the 64-byte floor that refuses this one.
  EXPECT_FALSE(WorthEncoding(0, 0));
}

}  // namespace
}  // namespace http
