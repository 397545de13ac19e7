#pragma once
// What a handler's writer holds once the handler has returned, as the connection would send
// it, for tests of what handlers and the file service's steps write, without a socket.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "http/async/awaitable.hpp"
#include "http/response/response_writer.hpp"
#include "support/expected_answers.hpp"

namespace testing_support {

struct WrittenAnswer {
  std::string head;                 // with the Date masked
  std::vector<std::string> pieces;  // bytes, or "<file OFFSET+LENGTH>" for a file range
  bool in_memory = true;
  bool keeps_connection = false;

  std::string Wire() const {
    std::string all = head;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
};

// Completes the answer `writer` holds, for a connection that closes after it when `close`.
inline WrittenAnswer Complete(http::ResponseWriter& writer, bool close = false) {
  WrittenAnswer written;
  close = close || writer.MustClose();
  const http::Answer answer = writer.Complete(close);
  written.head = MaskDate(std::string(answer.head));
  written.in_memory = answer.in_memory;
  written.keeps_connection = !close;
  for (const http::BodyPiece& piece : answer.body) {
    written.pieces.push_back(piece.from_file() ? "<file " + std::to_string(piece.offset) + "+" +
                                                     std::to_string(piece.length) + ">"
                                               : std::string(piece.bytes));
  }
  return written;
}

// Runs `respond` with a writer on a loop of its own, then completes its answer.
template <typename Body>
inline WrittenAnswer Respond(bool head_request, unsigned version, Body respond,
                             bool close = false) {
  boost::asio::io_context loop;
  WrittenAnswer written;
  boost::asio::co_spawn(
      loop,
      [&]() -> http::Awaitable<void> {
        http::ResponseWriter writer(head_request, version);
        co_await respond(writer);
        written = Complete(writer, close);
      },
      boost::asio::detached);
  loop.run();
  return written;
}

}  // namespace testing_support
