#pragma once
// The content codings undone with each library's own decoder, to check what the server sent.
#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// `encoded` decoded by the Content-Encoding token `coding` ("gzip", "br", "zstd"); a text in
// angle brackets saying what went wrong when it is not one whole stream of that coding.
// `expected_size` bounds the output of the one-shot decoders (one spare byte shows more).
std::string DecodeContent(std::string_view coding, std::string_view encoded,
                          std::size_t expected_size);

}  // namespace testing_support
