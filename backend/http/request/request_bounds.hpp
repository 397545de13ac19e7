#pragma once
#include <cstddef>
#include <cstdint>

namespace http {

// The bounds of reading a request.

// Request line plus header fields of one request, as a widely deployed default has it;
// a larger head is refused with 431.
inline constexpr std::uint32_t kMaxHeadBytes = (1u << 20) + 4096;

// Longest chunk-size line (with extensions) or trailer section accepted in a chunked body;
// without a bound, an endless chunk extension would be buffered without ever being body.
inline constexpr std::size_t kMaxChunkFramingBytes = 64 * 1024;

// Header storage grown past these by one large head (bytes of field text, number of fields)
// is given back once the request is served.
inline constexpr std::size_t kRetainedHeaderBytes = 16 * 1024;
inline constexpr std::size_t kRetainedHeaderFields = 64;

}  // namespace http
