#pragma once
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "http/request/chunk_framing.hpp"
#include "http/request/head_parser.hpp"

namespace http {

// What one call of BodyFraming::Take gave.
struct BodyTake {
  enum class Outcome {
    kTaken,     // `got` bytes are in the reader's buffer, or the body has ended (0)
    kNeedMore,  // nothing to give yet: read more from the connection and call again
    kBroken,    // the framing is malformed: the stream cannot be trusted past here
  };
  Outcome outcome;
  std::size_t got = 0;
};

// Reading a request body through its framing (Content-Length or chunked): the framing is
// consumed, the body's bytes go to the reader's buffer, and chunked framing that breaks the
// rules or never ends (a chunk line or trailer past kMaxChunkFramingBytes) ends the body.
class BodyFraming {
 public:
  // Starts on the body of a head just read.
  void Start(BodyLength length);
  // Whether the body has been read to its end (at once for a request without one).
  bool done() const { return remaining_ == 0 && !chunks_; }
  // Bytes still to come of a body framed by Content-Length; nullopt for a chunked one.
  std::optional<std::uint64_t> length_remaining() const {
    if (chunks_) return std::nullopt;
    return remaining_;
  }

  // Takes the next body bytes from `buffer` into `out`, consuming what it uses.
  BodyTake Take(boost::beast::flat_buffer& buffer, boost::asio::mutable_buffer out);

 private:
  BodyTake TakeChunked(boost::beast::flat_buffer& buffer, boost::asio::mutable_buffer out);

  std::uint64_t remaining_ = 0;         // of a Content-Length body
  std::optional<ChunkDecoder> chunks_;  // of a chunked body, until its end
};

}  // namespace http
