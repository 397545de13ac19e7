/*
 * Puts zlib, brotli and zstd behind one signature, so that kCodingTable can hold them as plain
 * function pointers. Each encoder grows the output to the library's bound for the input,
 * compresses into it and cuts it to the length written.
 */
#include "http/files/coding/encoders.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <climits>
#include <cstdint>

namespace http {
namespace {

// 4 MiB: brotli's window for inputs that large; smaller inputs use what they need.
constexpr int kBrotliWindowBits = 22;

}  // namespace

bool EncodeGzip(std::string_view input, int level, std::string& output) {
  // zlib counts the input in a uInt; a larger size would be cut short by the cast below.
  if (input.size() > UINT_MAX) return false;
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper instead of zlib's.
  if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  // The bound depends on the level and wrapper, so it is asked for after deflateInit2.
  output.resize(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = deflate(&stream, Z_FINISH);
  output.resize(stream.total_out);
  deflateEnd(&stream);
  // Z_OK counts as failure too: it means the output filled up before the stream ended.
  return status == Z_STREAM_END;
}

bool EncodeBrotli(std::string_view input, int level, std::string& output) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) return false;
  // `size` carries the capacity in and the written length out.
  output.resize(size);
  const bool done =
      BrotliEncoderCompress(level, kBrotliWindowBits, BROTLI_MODE_GENERIC, input.size(),
                            reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                            reinterpret_cast<std::uint8_t*>(output.data()));
  output.resize(done ? size : 0);
  return done;
}

bool EncodeZstd(std::string_view input, int level, std::string& output) {
  output.resize(ZSTD_compressBound(input.size()));
  const std::size_t size =
      ZSTD_compress(output.data(), output.size(), input.data(), input.size(), level);
  // The result is either a length or an error code in the same type, so it is tested before it is
  // used as a length.
  const bool done = !ZSTD_isError(size);
  output.resize(done ? size : 0);
  return done;
}

std::string ZlibRelease() { return zlibVersion(); }

std::string BrotliRelease() {
  // 0x01000009 reads as "1.0.9".
  const std::uint32_t v = BrotliEncoderVersion();  // major << 24 | minor << 12 | patch
  return std::to_string(v >> 24) + "." + std::to_string((v >> 12) & 0xFFF) + "." +
         std::to_string(v & 0xFFF);
}

std::string ZstdRelease() { return ZSTD_versionString(); }

}  // namespace http
