#pragma once
// The entity-tags the service gives files, written here from the bytes and the libraries'
// own version calls, without the service's code.
#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// The tag of a file holding `bytes`: XXH3-128, canonical (big-endian) order, base64url.
std::string ContentTag(std::string_view bytes);

// The tag of the form the service makes in `coding` ("br", "zstd", "gzip") of a file of
// `size` bytes tagged `identity_tag`: the coding, its level for that size and the library's
// version inside the identity tag's quotes.
std::string EncodedFormTag(std::string_view identity_tag, std::string_view coding,
                           std::size_t size);

}  // namespace testing_support
