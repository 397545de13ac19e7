/*
 * Encodes a whole input as gzip, brotli or zstd in one call, and names and judges the result. Each
 * encoder sizes the output at its library's worst case, encodes, then trims to the length written.
 * Level alone chooses the level, for the encoders and for EncodedFormName, so the name follows the
 * level used. Nothing is kept between calls.
 */
#include "http/files/compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstdint>

#include "http/request/field_syntax.hpp"

namespace http {
namespace {

// Levels per input size; see the header for the reasoning and the figures.
constexpr std::size_t kLargeInputBytes = 256 * 1024;
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 11;
constexpr int kBrotliQualityLarge = 5;
constexpr int kBrotliWindowBits = 22;
constexpr int kZstdLevel = 19;
constexpr int kZstdLevelLarge = 12;

// The level `coding` encodes an input of `size` bytes at.
int Level(ContentCoding coding, std::size_t size) {
  switch (coding) {
    case ContentCoding::kBrotli:
      // Strictly greater: exactly 262144 bytes still gets quality 11.
      return size > kLargeInputBytes ? kBrotliQualityLarge : kBrotliQuality;
    case ContentCoding::kZstd:
      return size > kLargeInputBytes ? kZstdLevelLarge : kZstdLevel;
    case ContentCoding::kGzip:
      return kGzipLevel;
    case ContentCoding::kIdentity:
      break;
  }
  return 0;
}

// The release of the library that encodes `coding`, as the library reports it at run time.
std::string LibraryRelease(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kBrotli: {
      // Release 1.0.9 arrives as 0x1000009, which the shifts and masks split into 1, 0 and 9.
      const std::uint32_t v = BrotliEncoderVersion();  // major << 24 | minor << 12 | patch
      return std::to_string(v >> 24) + "." + std::to_string((v >> 12) & 0xFFF) + "." +
             std::to_string(v & 0xFFF);
    }
    case ContentCoding::kZstd:
      return ZSTD_versionString();
    case ContentCoding::kGzip:
      return zlibVersion();
    case ContentCoding::kIdentity:
      break;
  }
  return {};
}

bool Gzip(std::string_view input, std::string& output) {
  // avail_in is an unsigned int, so the cast below would cut a longer input short.
  if (input.size() > UINT_MAX) return false;
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper instead of zlib's.
  if (deflateInit2(&stream, Level(ContentCoding::kGzip, input.size()), Z_DEFLATED, 15 + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // Room for the worst case lets a single deflate call with Z_FINISH complete the stream, without
  // a loop.
  output.resize(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  // Z_STREAM_END alone says the gzip trailer is written; Z_OK would mean the output filled up
  // first.
  return status == Z_STREAM_END;
}

bool Brotli(std::string_view input, std::string& output) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  // The library reports a bound that overflows size_t as 0.
  if (size == 0) return false;
  output.resize(size);
  const bool done = BrotliEncoderCompress(Level(ContentCoding::kBrotli, input.size()),
                                          kBrotliWindowBits, BROTLI_MODE_GENERIC, input.size(),
                                          reinterpret_cast<const std::uint8_t*>(input.data()),
                                          &size, reinterpret_cast<std::uint8_t*>(output.data()));
  output.resize(done ? size : 0);
  return done;
}

bool Zstd(std::string_view input, std::string& output) {
  output.resize(ZSTD_compressBound(input.size()));
  const std::size_t size = ZSTD_compress(output.data(), output.size(), input.data(), input.size(),
                                         Level(ContentCoding::kZstd, input.size()));
  // ZSTD_compress returns errors in the same size_t, so `size` is a length only once this check
  // passes.
  const bool done = !ZSTD_isError(size);
  output.resize(done ? size : 0);
  return done;
}

}  // namespace

bool Compress(ContentCoding coding, std::string_view input, std::string& output) {
  switch (coding) {
    case ContentCoding::kGzip:
      return Gzip(input, output);
    case ContentCoding::kBrotli:
      return Brotli(input, output);
    case ContentCoding::kZstd:
      return Zstd(input, output);
    case ContentCoding::kIdentity:
      break;
  }
  output.clear();
  return false;
}

std::string EncodedFormName(ContentCoding coding, std::uint64_t size) {
  // For brotli, 100000 bytes give a name starting "br11-", 300000 bytes one starting "br5-".
  return std::string(CodingName(coding)) +
         std::to_string(Level(coding, static_cast<std::size_t>(size))) + "-" +
         LibraryRelease(coding);
}

bool IsCompressibleType(std::string_view content_type) {
  // "text/html; charset=utf-8" is cut to "text/html"; without a delimiter `end` is npos and substr
  // keeps the whole value.
  const std::size_t end = content_type.find_first_of("; \t");
  const std::string_view type = content_type.substr(0, end);
  if (StartsWithIgnoreCase(type, "text/")) return true;
  constexpr std::string_view kTypes[] = {
      "application/javascript",    "application/x-javascript",
      "application/ecmascript",    "application/json",
      "application/xml",           "application/wasm",
      "application/manifest+json", "image/svg+xml",
  };
  for (std::string_view known : kTypes) {
    if (EqualsIgnoreCase(type, known)) return true;
  }
  return type.find('/') != std::string_view::npos &&
         (EndsWithIgnoreCase(type, "+json") || EndsWithIgnoreCase(type, "+xml"));
}

bool WorthEncoding(std::size_t identity_size, std::size_t encoded_size) {
  // Must come before the subtraction, which is unsigned and would wrap for a form larger than the
  // input.
  if (encoded_size >= identity_size) return false;
  const std::size_t saved = identity_size - encoded_size;
  // Multiplying by 20 tests for 5 % in integers: 10000 bytes encoded to 9500 pass (500 * 20 =
  // 10000), to 9600 do not. Below 1280 bytes the 64-byte floor is the stricter test: 1000 to 940
  // saves 6 % but fails.
  return saved >= 64 && saved * 20 >= identity_size;
}

}  // namespace http
