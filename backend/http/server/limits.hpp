#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "http/memory/spare_buffers.hpp"
#include "http/request/request_bounds.hpp"

namespace http {

// The server's bounds: connections, sending, time limits, stopping. Each lower layer keeps
// its own (request/request_bounds.hpp, files/file_bounds.hpp, the JSON endpoint's in
// validity/check_validity.hpp); the server passes these down where a lower layer's storage
// is pooled per loop.

// Request body bytes the server reads and discards on its own when a handler left them
// unread, to keep the connection open; beyond this it closes the connection instead.
inline constexpr std::uint64_t kMaxDrainBytes = 256 * 1024;

// A read buffer grown past this by one large request is given back once it is served.
inline constexpr std::size_t kRetainedBufferBytes = 8 * 1024;

// The request state, with its buffers, that an idle connection gives back to its loop
// (memory/spare_objects.hpp): at most this many per loop, enough for every connection a
// loop serves at one moment in a busy second; more are freed. A buffer that has grown
// larger than kMaxSpareBytes is freed rather than kept.
inline constexpr std::size_t kMaxSpareBuffers = 1024;
inline constexpr std::size_t kMaxSpareBytes = 16 * 1024;
inline constexpr SpareBounds kSpareBounds{kMaxSpareBytes};

// Least bytes asked of a socket at once: a typical request head fits. An idle connection
// holds no read buffer at all; it takes one, with the request state, when its next request
// arrives.
inline constexpr std::size_t kReadChunk = 2 * 1024;

// A large body, from a file or from memory, is sent in slices of this many bytes, each
// followed by a turn for the loop's other connections, so that one fast reader cannot hold
// its event loop.
inline constexpr std::size_t kSendSlice = 1 << 20;

// An answer in memory of at most this many bytes is handed to the socket without a coroutine;
// what the socket does not take at once is copied to wait. A larger one is sent in slices
// (kSendSlice) that wait for the socket without a copy. Files kept in memory (up to
// files/file_bounds.hpp's kMaxKeptFileBytes) are within it.
inline constexpr std::size_t kMaxSentAtOnceBytes = 64 * 1024;

// Answers to pipelined requests already read are gathered into one buffer of at most this
// many bytes and sent together: before the connection waits for input or closes, or when the
// next answer would not fit.
inline constexpr std::size_t kMaxGatheredBytes = kMaxSpareBytes;

// A file body that is not in memory and fits half the gathered answers is read into them
// (pread(2)) and goes out with its head in one write; a larger one goes from the file with
// sendfile(2), without a copy through user space, and without growing the gathered buffer
// past what a connection keeps. (Files kept in memory go with their head up to
// files/file_bounds.hpp's kMaxKeptFileBytes: they need no read.)
inline constexpr std::uint64_t kMaxReadFileBytes = kMaxGatheredBytes / 2;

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

// Scratch space for request bytes read only to be thrown away: each loop's, for the bodies
// handlers leave unread (LoopConnections), and a lingering close's, on the stack while it
// reads.
inline constexpr std::size_t kDiscardBufferBytes = 16 * 1024;

// Bytes a lingering close discards per readiness before it waits again, so that one fast
// sender cannot hold its loop.
inline constexpr std::size_t kDiscardPerWake = 256 * 1024;

// Connections of the whole process that may linger at once. Each holds a descriptor, a
// coroutine frame and a timer, but no buffer; beyond this a connection closes at once.
// 2,048 keeps lingering clients far below the descriptor limit the server raises at start,
// so they cannot starve new connections.
inline constexpr std::size_t kMaxLingering = 2048;

// Descriptors the process holds before any event loop, measured: the standard streams, the
// listening socket, and the signal watcher's loop (epoll, eventfd, timerfd) and Asio's pipe
// for signals.
inline constexpr std::size_t kDescriptorsBeforeLoops = 9;

// Descriptors each event loop holds whatever it serves, measured: its epoll, eventfd and
// timerfd, and its own descriptor of the listening socket.
inline constexpr std::size_t kDescriptorsPerLoop = 4;

// Descriptors a loop must have beside its own for connections, or the server does not make
// it: a connection holds its socket and, while it is answered, a file or directory that no
// cache keeps. With the loops' least open files (files/file_bounds.hpp) this is the floor
// of the descriptor budget (docs/http.md, "Sized to its box").
inline constexpr std::size_t kLeastConnectionDescriptorsPerLoop = 8;

// After SIGTERM or SIGINT the server stops accepting and lets the requests in flight finish;
// connections still open this long after the signal are closed and the process exits. Below
// the 30 s that orchestrators commonly wait before they kill.
inline constexpr std::chrono::seconds kDrainGrace{20};

}  // namespace http
