#pragma once
#include <string>
#include <string_view>

namespace http {

// Each library's one-shot encoder: encodes `input` whole into `output` (replaced) at `level`;
// false when the library fails. The levels per coding are in content_coding.hpp's table.
bool EncodeGzip(std::string_view input, int level, std::string& output);
bool EncodeBrotli(std::string_view input, int level, std::string& output);
bool EncodeZstd(std::string_view input, int level, std::string& output);

// Each library's release as it reports it at run time ("1.0.9", "1.5.4", "1.2.13"): another
// release may give other bytes at the same level.
std::string ZlibRelease();
std::string BrotliRelease();
std::string ZstdRelease();

}  // namespace http
