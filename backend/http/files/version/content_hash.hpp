#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace http {

// XXH3-128 of a file's bytes (xxHash). It hashes at memory speed, and 128 bits put an
// accidental collision between two versions of a site's files out of reach. It is not a
// cryptographic hash: an entity-tag only tells versions of the server's own files apart,
// and only the operator chooses those bytes.
using ContentHash = std::array<std::uint8_t, 16>;

// Hashes exactly `size` bytes of the file open as `fd`, from offset 0, and checks that
// nothing follows them. False on a read error or another length. Reads through a block of
// its own (std::bad_alloc when there is no memory for it), so any thread may call it.
bool HashFileBytes(int fd, std::uint64_t size, ContentHash& hash);

// XXH3-128 of `size` bytes at `data`.
ContentHash HashBytes(const void* data, std::size_t size);

}  // namespace http
