#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// The file service's bounds.

// Regular files each event loop keeps open between requests (open_file_cache.hpp), the
// least recently used closed first. A built front-end is tens to a few hundred files, so its
// working set stays open; each entry holds one descriptor, and the server raises its
// descriptor limit at start, so the loops' entries together stay a small share of it beside
// the connections.
inline constexpr std::size_t kOpenFilesPerLoop = 256;

// Where descriptors are few, each loop keeps at least this many files open, and at most a
// quarter of the descriptors that are its share (docs/http.md, "Sized to its box").
inline constexpr std::size_t kLeastOpenFilesPerLoop = 4;

// A file of at most this many bytes is kept in memory in its entry, so it is copied to go
// out with its head in one system call; larger ones go out with sendfile, without a copy.
// Measured on loopback, copying a file from memory costs less server CPU per request than
// the second system call up to about 60 KB, and neither wins at 150 KB. (A file not kept,
// read from its descriptor instead, is another matter: server/limits.hpp's
// kMaxReadFileBytes.)
inline constexpr std::size_t kMaxKeptFileBytes = 64 * 1024;

// How long a stat of a file's path may answer the requests that arrived before it was
// taken (open_file_cache.hpp). A busy loop serves the requests that arrived together within
// a few milliseconds; a longer life would serve only requests that waited longer in its queue.
inline constexpr std::chrono::milliseconds kStatReuseWindow{20};

// How far the wall clock may move against the monotonic one while a stat answers later
// requests: time services slew it by at most 500 ppm, 10 us in kStatReuseWindow. Any more
// is a step, after which receive times and the stat's time no longer compare, and the stat
// answers no more.
inline constexpr std::chrono::microseconds kClockSlewAllowance{50};

// Bytes of small files each event loop keeps, the least recently used dropped first: a
// front-end's pages, styles, scripts and icons of that size fit.
inline constexpr std::size_t kKeptFileBytesPerLoop = 4 * 1024 * 1024;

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

// Forms waiting for the background encoder, each with a descriptor of its own. A deploy of
// a front-end changes a few dozen files, each with a form per coding the server makes;
// beyond this, requests are answered in identity and try again once the queue has room.
inline constexpr std::size_t kMaxQueuedEncodings = 256;

// Threads that make encoded forms (file_encoder.hpp): the forms of a deploy in parallel, and
// at most this many cores taken from the event loops while they are made.
inline constexpr std::size_t kEncoderThreads = 2;

// More ranges than this in one Range header (or ranges whose lengths add up to more than the
// representation) are answered with the whole representation instead: many small or
// overlapping ranges cost far more to serve than they save.
inline constexpr std::size_t kMaxRanges = 64;

// A mime.types file larger than this is not a real one; the rest is ignored.
inline constexpr std::size_t kMaxMimeFileSize = 4 * 1024 * 1024;

// Files up to this size get an entity-tag from a hash of their bytes, made once per file
// version, off the event loops, before the first answer for it; larger ones get one from
// their stamps (content_tag.hpp). On a warm page cache 16 MiB hashes in about 5 ms, which the
// first request for a version may wait; a large video or archive read off a disk would hold
// its first request for seconds.
inline constexpr std::uint64_t kMaxHashedFileBytes = 16 * 1024 * 1024;

// Threads that hash files for their tags (version_memo.hpp). Hashing runs at memory speed
// and once per version: two keep a deploy's files from waiting behind one large file.
inline constexpr std::size_t kHashingThreads = 2;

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
