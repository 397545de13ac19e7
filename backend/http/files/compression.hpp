#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/files/content_coding.hpp"

namespace http {

// Encodes `input` whole into `output` (replaced) with zlib (gzip), brotli or zstd; false
// when the library fails or `coding` is identity.
//
// Encoded bytes are made once per file version and served many times, on a thread of their
// own at low priority, so the levels favour ratio within about 0.3 s of CPU per file. CPU
// time (one thread, Debian 12's libraries) and size on a 150 KB JavaScript bundle / a
// 1.2 MB source map (real sources, generated mappings), as a share of the input:
//   gzip 6    7 ms 33.9 %  /   55 ms 34.4 %   level 9: 30-50 % more time, no smaller
//   br 11   288 ms 28.6 %  / 2107 ms 26.1 %   br 5:  6 ms 32.0 %  /  115 ms 29.3 %
//   zstd 19  75 ms 30.8 %  /  649 ms 28.3 %   zstd 12: 16 ms 32.4 % /   66 ms 30.2 %
// Inputs up to 256 KiB (scripts, styles, pages) get brotli 11 and zstd 19; larger ones
// (mostly source maps, fetched only by developer tools) brotli 5 and zstd 12, which keeps
// the 1.2 MB map at 0.1 s instead of 2 s for 3 % of its size. gzip 6 throughout. The zstd
// window (8 MiB at level 19, less for smaller inputs) stays within what browsers must
// decode (RFC 9659).
bool Compress(ContentCoding coding, std::string_view input, std::string& output);

// What decides the bytes Compress gives for an input of `size` bytes in `coding`, besides
// the input: the coding, its level and the library's release, e.g. "br11-1.0.9",
// "zstd19-1.5.4", "gzip6-1.2.13". An encoded form's entity-tag carries it (content_tag.hpp):
// another level or release may give other bytes. The other settings (brotli's window, zlib's
// memory level) are fixed here; a change to them must change this name too.
std::string EncodedFormName(ContentCoding coding, std::uint64_t size);

// Whether an answer of this Content-Type (parameters allowed, any case) shrinks when encoded:
// text/*, JavaScript, JSON and +json, XML and +xml (SVG among them), WebAssembly, web app
// manifests. Images, audio, video, fonts (WOFF and WOFF2 are compressed already; the rare
// TTF/OTF is not worth a case) and archives are not.
bool IsCompressibleType(std::string_view content_type);

// Whether `encoded` saves enough over `identity_size` bytes to be worth a Content-Encoding
// and the memory it takes: at least 64 bytes and 5 %.
bool WorthEncoding(std::size_t identity_size, std::size_t encoded_size);

}  // namespace http
