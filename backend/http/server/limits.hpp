#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// Request line plus header fields of one request, as a widely deployed default has it;
// a larger head is refused with 431.
inline constexpr std::uint32_t kMaxHeadBytes = (1u << 20) + 4096;

// Request body bytes the server reads and discards on its own when a handler left them
// unread, to keep the connection open; beyond this it closes the connection instead.
inline constexpr std::uint64_t kMaxDrainBytes = 256 * 1024;

// A read buffer grown past this by one large request is given back once it is served.
inline constexpr std::size_t kRetainedBufferBytes = 8 * 1024;

// Header storage grown past these by one large head (bytes of field text, number of fields)
// is given back once the request is served.
inline constexpr std::size_t kRetainedHeaderBytes = 16 * 1024;
inline constexpr std::size_t kRetainedHeaderFields = 64;

// Buffers an idle connection hands to its loop thread's spares (memory/spare_buffers.hpp):
// at most this many per kind and thread, enough for every connection a loop serves at one
// moment in a busy second; more are freed. A buffer larger than kMaxSpareBytes is not kept.
inline constexpr std::size_t kMaxSpareBuffers = 1024;
inline constexpr std::size_t kMaxSpareBytes = 16 * 1024;

// Longest chunk-size line (with extensions) or trailer section accepted in a chunked body;
// without a bound, an endless chunk extension would be buffered without ever being body.
inline constexpr std::size_t kMaxChunkFramingBytes = 64 * 1024;

// Least bytes asked of a socket at once: a typical request head fits. An idle connection
// holds no read buffer at all; it takes one when its next request arrives.
inline constexpr std::size_t kReadChunk = 2 * 1024;

// A large file is sent in slices of this many bytes, each followed by a turn for the loop's
// other connections, so that one fast reader cannot hold its event loop.
inline constexpr std::size_t kSendFileSlice = 1 << 20;

// Answers to pipelined requests already read are gathered into one buffer of at most this
// many bytes and sent together: before the connection waits for input or closes, or when the
// next answer would not fit.
inline constexpr std::size_t kMaxGatheredBytes = kMaxSpareBytes;

// A file body up to this size is read into the gathered answers and goes out with its head
// in one write; a larger one goes from the file with sendfile(2), without a copy.
inline constexpr std::uint64_t kMaxInlineFileBytes = 8 * 1024;

// Handlers' bounds.

// A listing goes out in slices of this many bytes, each followed by a turn for the loop's
// other connections; each slice waits for the client to take it, so an unread listing holds
// no more than this.
inline constexpr std::size_t kListingSlice = 256 * 1024;

// More ranges than this in one Range header (or ranges whose lengths add up to more than the
// representation) are answered with the whole representation instead: many small or
// overlapping ranges cost far more to serve than they save.
inline constexpr std::size_t kMaxRanges = 64;

// A mime.types file larger than this is not a real one; the rest is ignored.
inline constexpr std::size_t kMaxMimeFileSize = 4 * 1024 * 1024;

// Most body bytes the JSON endpoint reads while looking for the end of the JSON value; a
// value still open beyond that is refused with 413 (the front-end posts small objects).
inline constexpr std::uint64_t kMaxJsonBodyBytes = 1 << 20;

// When accepting fails for want of descriptors or memory, the listener pauses before it tries
// again: first this long, doubling up to kLongestAcceptPause while the failures go on.
inline constexpr std::chrono::milliseconds kFirstAcceptPause{5};
inline constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// How long a client may take before its connection is closed. The standard protection of
// every exposed server against clients that hold connections open by going slowly.
struct TimeLimits {
  // Receiving a complete request head, from its first byte (or from the connection's start).
  std::chrono::milliseconds head{std::chrono::seconds(20)};
  // Each wait for more of a request body.
  std::chrono::milliseconds body{std::chrono::seconds(30)};
  // A persistent connection waiting for its next request.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  // Each wait for the client to take more of a response.
  std::chrono::milliseconds send{std::chrono::seconds(60)};
  // Lingering close (RFC 9112 9.6): after the last answer on a connection that still
  // receives, how long its bytes are read and discarded in all, and at most per wait for them.
  std::chrono::milliseconds linger_total{std::chrono::seconds(30)};
  std::chrono::milliseconds linger_wait{std::chrono::seconds(5)};
};

// Scratch space of each loop thread for request bytes read only to be thrown away (unread
// bodies, lingering close).
inline constexpr std::size_t kDiscardBufferBytes = 16 * 1024;

// Bytes a lingering close discards per readiness before it waits again, so that one fast
// sender cannot hold its loop.
inline constexpr std::size_t kDiscardPerWake = 256 * 1024;

// Connections of the whole process that may linger at once. Each holds a descriptor, a
// coroutine frame and a timer, but no buffer; beyond this a connection closes at once.
// 2,048 keeps lingering clients far below the descriptor limit the server raises at start,
// so they cannot starve new connections.
inline constexpr std::size_t kMaxLingering = 2048;

// After SIGTERM or SIGINT the server stops accepting and lets the requests in flight finish;
// connections still open this long after the signal are closed and the process exits. Below
// the 30 s that orchestrators commonly wait before they kill.
inline constexpr std::chrono::seconds kDrainGrace{20};

// Regular files each event loop keeps open between requests (files/open_file_cache.hpp), the
// least recently used closed first. A built front-end is tens to a few hundred files, so its
// working set stays open; each entry holds one descriptor, and the server raises its
// descriptor limit at start, so the loops' entries together stay a small share of it beside
// the connections.
inline constexpr std::size_t kOpenFilesPerLoop = 256;

// A file of at most this many bytes is kept in its entry and sent with its head in one
// system call; larger ones go out with sendfile, without a copy. Measured on loopback, the
// copy costs less server CPU per request than the second system call up to about 60 KB,
// and neither wins at 150 KB.
inline constexpr std::size_t kMaxKeptFileBytes = 64 * 1024;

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

// Files waiting for the background encoder, each with a descriptor of its own. A deploy of
// a front-end changes a few dozen files; beyond this, requests are answered in identity and
// try again once the queue has room.
inline constexpr std::size_t kMaxQueuedEncodings = 64;

}  // namespace http
