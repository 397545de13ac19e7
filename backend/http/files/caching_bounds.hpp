#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// Files up to this size get an entity-tag from a hash of their bytes, made once per file
// version on the first request for it; larger ones get one from their size and modification
// time (content_tag.hpp). Hashing reads the whole file on the event loop that first asks
// for it: measured on a warm page cache, 16 MiB costs a few milliseconds, which a loop can
// afford once per version; past it the first request of a large video or archive would
// stall the loop's other connections for tens of milliseconds.
inline constexpr std::uint64_t kMaxHashedFileBytes = 16 * 1024 * 1024;

// File versions the process remembers (when it first saw each, and its content tag), the
// least recently used forgotten first. A front-end's files over a few deploys fit many
// times; an entry costs about 200 bytes.
inline constexpr std::size_t kRememberedVersions = 8192;

// How often each event loop looks over the files it keeps open, closing those deleted or
// replaced since they were opened and looking again for siblings in directories that
// changed. A deleted file's space is given back within this (plus the loop's one-second
// tick) even when no request names it again.
inline constexpr std::chrono::seconds kOpenFileSweepPeriod{10};

}  // namespace http
