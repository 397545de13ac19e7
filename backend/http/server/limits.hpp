#pragma once
#include <cstddef>
#include <cstdint>

namespace http {

// Request line plus header fields of one request, as a widely deployed default has it;
// a larger head is refused with 431.
inline constexpr std::uint32_t kMaxHeadBytes = (1u << 20) + 4096;

// Request body bytes the server reads and discards on its own when a handler left them
// unread, to keep the connection open; beyond this it closes the connection instead.
inline constexpr std::uint64_t kMaxDrainBytes = 256 * 1024;

// Bytes read from a socket at once.
inline constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace http
