#pragma once
#include <string>
#include <string_view>

namespace http {

// Each library's one-shot encoder: encodes `input` whole into `output` (replaced) at `level`;
// false when the library fails. The levels per coding are in content_coding.hpp's table.
bool EncodeGzip(std::string_view input, int level, std::string& output);
bool EncodeBrotli(std::string_view input, int level, std::string& output);
bool EncodeZstd(std::string_view input, int level, std::string& output);

}  // namespace http
