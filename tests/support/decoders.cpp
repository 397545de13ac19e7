/*
 * Decodes a body with the library that its coding names and reports failure as text in angle
 * brackets, so a failed decode shows up in the test's own comparison.
 */
#include "support/decoders.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>

namespace testing_support {
namespace {

std::string Gunzip(std::string_view encoded) {
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip wrapper, not a bare zlib
  // stream.
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string decoded;
  char buffer[64 * 1024];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  stream.avail_in = static_cast<uInt>(encoded.size());
  int status = Z_OK;
  // Truncated input cannot loop forever: once inflate can make no progress it returns Z_BUF_ERROR,
  // which ends the loop.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    decoded.append(buffer, sizeof buffer - stream.avail_out);
  }
  // Leftover input means bytes after the first gzip member, so that is refused too.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole ? decoded : "<not one whole gzip stream>";
}

std::string Unbrotli(std::string_view encoded, std::size_t expected_size) {
  std::string decoded(expected_size + 1, '\0');  // One spare byte shows a longer output.
  // Holds the capacity going in and the number of bytes written coming out.
  std::size_t size = decoded.size();
  if (BrotliDecoderDecompress(encoded.size(), reinterpret_cast<const std::uint8_t*>(encoded.data()),
                              &size, reinterpret_cast<std::uint8_t*>(decoded.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return "<brotli decoding failed>";
  }
  decoded.resize(size);
  return decoded;
}

std::string Unzstd(std::string_view encoded, std::size_t expected_size) {
  std::string decoded(expected_size + 1, '\0');
  const std::size_t size =
      ZSTD_decompress(decoded.data(), decoded.size(), encoded.data(), encoded.size());
  // The error code comes back in the size itself, so it has to be checked before resize uses it as
  // a length.
  if (ZSTD_isError(size)) return "<zstd decoding failed>";
  decoded.resize(size);
  return decoded;
}

}  // namespace

std::string DecodeContent(std::string_view coding, std::string_view encoded,
                          std::size_t expected_size) {
  if (coding == "gzip") return Gunzip(encoded);
  if (coding == "br") return Unbrotli(encoded, expected_size);
  if (coding == "zstd") return Unzstd(encoded, expected_size);
  return "<not a coding: " + std::string(coding) + ">";
}

}  // namespace testing_support
