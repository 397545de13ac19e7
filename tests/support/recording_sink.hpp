#pragma once
// A response writer over a sink that records what it is given, for tests of what handlers
// and the file service's steps write, without a socket.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/async/awaitable.hpp"
#include "http/response/response_writer.hpp"
#include "support/expected_answers.hpp"

namespace testing_support {

namespace asio = boost::asio;

// A response sink that records what the writer gives it, in order.
struct RecordingSink : http::ResponseSink {
  struct Piece {
    std::string bytes;
    bool more;
  };
  std::vector<Piece> pieces;
  bool close = false;
  bool socket_full = false;  // SendNow keeps what it is given, for Flush
  int flushes = 0;

  http::Awaitable<bool> Send(std::string_view head, std::string_view body, bool more) override {
    pieces.push_back({std::string(head) + std::string(body), more});
    co_return true;
  }
  http::Awaitable<bool> SendFile(int, std::uint64_t offset, std::uint64_t length) override {
    pieces.push_back(
        {"<file " + std::to_string(offset) + "+" + std::to_string(length) + ">", false});
    co_return true;
  }
  bool Gather(std::string_view, std::string_view, bool) override { return false; }
  Handover SendNow(std::string_view head, std::string_view body) override {
    pieces.push_back({std::string(head) + std::string(body), false});
    return socket_full ? Handover::kKept : Handover::kSent;
  }
  http::Awaitable<bool> Flush() override {
    ++flushes;
    co_return true;
  }
  bool RequestBodyLeft() override { return false; }
  http::Awaitable<void> FinishRequestBody() override { co_return; }
  bool CloseAfterResponse() override { return close; }

  std::string Wire() const {
    std::string all;
    for (const Piece& p : pieces) all += p.bytes;
    return testing_support::MaskDate(all);
  }
};

// Runs `respond` with a writer over `sink` on a loop of its own, then finishes the response;
// returns whether the connection may stay open.
template <typename Body>
inline bool Respond(RecordingSink& sink, bool head_request, unsigned version, Body respond) {
  asio::io_context loop;
  bool keep = false;
  asio::co_spawn(
      loop,
      [&]() -> http::Awaitable<void> {
        http::ResponseWriter writer(sink, head_request, version);
        co_await respond(writer);
        keep = co_await writer.Finish();
      },
      asio::detached);
  loop.run();
  return keep;
}

}  // namespace testing_support
