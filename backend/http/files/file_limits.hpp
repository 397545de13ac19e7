#pragma once
#include <cstddef>
#include <cstdint>

namespace http {

// Files smaller than this are sent as they are: the encoded form would save less than the
// Content-Encoding and Vary lines cost. Above it the saving is real even for a small page
// (an 877-byte index.html becomes 316 bytes of brotli).
inline constexpr std::uint64_t kMinEncodedFileBytes = 256;

// Files larger than this are sent as they are, never encoded on the fly: reading one whole
// and encoding it at the chosen levels takes seconds of CPU, and its encoded form would take
// a large share of the cache. Web assets worth encoding (bundles, source maps) are far below.
inline constexpr std::uint64_t kMaxEncodedFileBytes = 8 * 1024 * 1024;

// The encoded bytes all event loops together keep, least recently used evicted first: a
// whole built front-end in all three codings is a few MB, and the bound keeps an unbounded
// number of distinct files from growing the process.
inline constexpr std::size_t kEncodedCacheBytes = 64 * 1024 * 1024;

// Files waiting for the background encoder, each with a descriptor of its own. A deploy of
// a front-end changes a few dozen files; beyond this, requests are answered in identity and
// try again once the queue has room.
inline constexpr std::size_t kMaxQueuedEncodings = 64;

}  // namespace http
