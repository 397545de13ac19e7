#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/files/coding/content_coding.hpp"

namespace http {

// Encodes `input` whole into `output` (replaced) with `coding`'s encoder, at the level its
// row in kCodingTable gives for an input of that size; false when the library fails or
// `coding` is identity.
bool Compress(ContentCoding coding, std::string_view input, std::string& output);

// What decides the bytes Compress gives for an input of `size` bytes in `coding`, besides
// the input: the coding, its level and the library's release, e.g. "br11-1.0.9",
// "zstd19-1.5.4", "gzip6-1.2.13"; empty for identity. An encoded form's entity-tag carries it
// (content_tag.hpp): another level or release may give other bytes. The other settings
// (brotli's window, zlib's memory level) are fixed in encoders.cpp; a change to them must
// change this name too.
std::string EncodedFormName(ContentCoding coding, std::uint64_t size);

// Whether an answer of this Content-Type (parameters allowed, any case) shrinks when encoded:
// text/*, JavaScript, JSON and +json, XML and +xml (SVG among them), WebAssembly, web app
// manifests. Images, audio, video, fonts (WOFF and WOFF2 are compressed already; the rare
// TTF/OTF is not worth a case) and archives are not.
bool IsCompressibleType(std::string_view content_type);

// Whether `encoded` saves enough over `identity_size` bytes to be worth a Content-Encoding
// and the memory it takes: at least 64 bytes and 5 %.
bool WorthEncoding(std::size_t identity_size, std::size_t encoded_size);

// Whether a file of `size` bytes and Content-Type `type` has an encoded form made on demand
// (file_encoder.hpp), so that its answers vary by Accept-Encoding whatever lies beside it.
bool EncodedOnDemand(std::uint64_t size, std::string_view type);

}  // namespace http
