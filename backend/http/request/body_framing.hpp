#pragma once
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>

#include "http/request/request_parser.hpp"

namespace http {

// Reading a request body through its framing (Content-Length or chunked): the parser takes
// the framing, the body's bytes go to the reader's buffer, and framing that breaks the
// rules or never ends (a chunk line or trailer past kMaxChunkFramingBytes) ends the body.
struct BodyTake {
  enum class Outcome {
    kTaken,     // `got` bytes are in the reader's buffer, or the body has ended (0)
    kNeedMore,  // nothing to give yet: read more from the connection and call again
    kBroken,    // the framing is malformed: the stream cannot be trusted past here
  };
  Outcome outcome;
  std::size_t got = 0;
};

// Takes the next body bytes of `parser`'s request from `buffer` into `out`, consuming the
// framing and the bytes it uses.
BodyTake TakeBody(boost::beast::flat_buffer& buffer, RequestParser& parser,
                  boost::asio::mutable_buffer out);

}  // namespace http
