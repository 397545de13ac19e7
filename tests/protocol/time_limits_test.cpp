// Slow and idle clients lose their connection once a time limit passes, while everyone else
// is served as usual. The limits are shortened here; the product's are in limits.hpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/async/awaitable.hpp"
#include "http/files/version/unique_fd.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Exchange;
using testing_support::Get;
using testing_support::kSanitizedBuild;
using testing_support::RawClient;
using testing_support::TempDir;
using testing_support::TestServer;
using Clock = std::chrono::steady_clock;

// How long past a 1.5 s limit a connection may still be open before the limit counts as not
// holding: twice the limit and the deadlines' one-second resolution, more where a sanitizer
// slows the server down. Only a broken limit runs it out; it measures no speed.
constexpr auto kCutOffBy = kSanitizedBuild ? 12s : 4s;

http::TimeLimits ShortLimits() {
  http::TimeLimits limits;
  limits.head = 1500ms;
  limits.body = 1500ms;
  limits.idle = 1500ms;
  limits.send = 1500ms;
  return limits;
}

class TimeLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("dist/a.txt", "A\n"); }
  // Whether another client is answered meanwhile (within RawClient's bounded wait).
  bool OthersServed() { return Exchange(server_.port(), Get("/a.txt")).ends_with("\r\n\r\nA\n"); }
  TempDir dir_;
  TestServer server_{dir_.path() / "dist", ShortLimits()};
};

TEST_F(TimeLimitsTest, HeadTrickledByteByByteIsCutOffWhileOthersAreServed) {
  RawClient slow(server_.port());
  std::string head = "GET /a.txt HTTP/1.1\r\nHost: h\r\nX-Padding: " + std::string(200, 'p');
  auto start = Clock::now();
  bool closed = false;
  // The head limit counts from the first byte, however steadily the bytes come.
  for (std::size_t i = 0; i < head.size() && !closed && Clock::now() - start < kCutOffBy; ++i) {
    slow.Send(head.substr(i, 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(OthersServed());
    closed = slow.PeerClosedNow();
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_LT(Clock::now() - start, kCutOffBy);
}

TEST_F(TimeLimitsTest, IdleConnectionIsClosedAfterTheIdleLimit) {
  RawClient idle(server_.port());
  idle.Send(Get("/a.txt"));
  EXPECT_TRUE(idle.ReadResponse().ends_with("\r\n\r\nA\n"));
  auto start = Clock::now();
  EXPECT_TRUE(idle.PeerClosed());  // within the client's own 5 s wait
  EXPECT_GE(Clock::now() - start, 1s);

  RawClient silent(server_.port());  // connects and never says anything
  EXPECT_TRUE(silent.PeerClosed());
}

TEST_F(TimeLimitsTest, StalledBodyIsCutOff) {
  RawClient stalled(server_.port());
  stalled.Send("POST /handleValidity HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n{\"a\"");
  auto start = Clock::now();
  std::string answer = stalled.ReadToEnd();
  // The endpoint sees the body end early and refuses it; the connection closes.
  EXPECT_TRUE(answer.ends_with("Connection: close\r\n\r\nInvalid json input\n")) << answer;
  EXPECT_LT(Clock::now() - start, kCutOffBy);
  EXPECT_TRUE(OthersServed());
}

TEST_F(TimeLimitsTest, ClientThatNeverReadsItsResponseIsCutOff) {
  std::string big(8 << 20, 'b');
  dir_.WriteFile("dist/big.bin", big);
  RawClient reader(server_.port());
  reader.Send("GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n");
  // Reading nothing lets the socket buffers fill; the server gives up after the send limit.
  std::this_thread::sleep_for(3500ms);
  std::string received = reader.ReadToEnd();
  EXPECT_LT(received.size(), big.size());
  EXPECT_TRUE(OthersServed());
}

// A limit guards one wait; once the wait succeeds it must not fire later, while the
// connection is busy with something that does not wait (a handler working, or a long
// transfer to a fast reader). Each route pauses after one of the waits has succeeded.
TEST(TimeLimitAfterSuccessfulWaitTest, DoesNotCutTheConnectionLater) {
  static constexpr auto kPause = 3s;  // twice the limit plus the deadlines' one-second resolution
  TempDir dir;
  const std::string big(8 << 20, 'b');
  dir.WriteFile("big.bin", big);
  const std::string big_path = (dir.path() / "big.bin").string();
  auto pause = []() -> http::Awaitable<void> {
    http::SteadyTimer timer(co_await boost::asio::this_coro::executor, kPause);
    co_await timer.async_wait(http::kUseAwaitable);
  };
  http::Router router;
  // After the head (whose limit runs from its first byte).
  router.Handle("/after-head", [&](http::ResponseWriter& writer, http::Request&) {
    return [](http::ResponseWriter& w, auto pause) -> http::Awaitable<void> {
      co_await pause();
      w.Write("done\n");
    }(writer, pause);
  });
  // After a wait for more of the body.
  router.Handle("/after-body", [&](http::ResponseWriter& writer, http::Request& request) {
    return [](http::ResponseWriter& w, http::Request& r, auto pause) -> http::Awaitable<void> {
      char body[16];
      std::size_t got = 0;
      while (std::size_t n = co_await r.body->Read(boost::asio::buffer(body + got, 4 - got)))
        got += n;
      co_await pause();
      w.Write(std::string_view(body, got));
    }(writer, request, pause);
  });
  // A large answer: the client pauses while it arrives, so that the server waits for the
  // socket to take more, successfully; the client's next request, sent before it reads,
  // pauses in its handler (/after-head) once that wait is over.
  router.Handle("/big", [&](http::ResponseWriter& writer, http::Request&) {
    auto file = std::make_shared<http::UniqueFd>(::open(big_path.c_str(), O_RDONLY | O_CLOEXEC));
    writer.WriteFile(file->get(), 0, big.size(), file);
    return []() -> http::Awaitable<void> { co_return; }();
  });
  router.Handle("/quick", [](http::ResponseWriter& writer, http::Request&) {
    writer.Write("quick\n");
    return []() -> http::Awaitable<void> { co_return; }();
  });
  // The idle limit runs from the last byte handed to the socket, while the client may still be
  // reading megabytes of the large answer out of the socket buffers (seconds in a sanitizer
  // build on a busy machine). It is not among the limits tested here: a long one keeps it out.
  http::TimeLimits limits = ShortLimits();
  limits.idle = 30s;
  TestServer server(std::move(router), limits);

  struct Case {
    const char* name;
    std::string first_part;  // then a pause of the client's, then:
    std::string second_part;
    std::vector<std::string> expected_bodies;
  };
  const Case cases[] = {
      {"head", "GET /after-head HTTP/1.1\r\nHost: h\r\n\r\n", "", {"done\n"}},
      {"body",
       "POST /after-body HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab",
       "cd",
       {"abcd"}},
      {"send",
       "GET /big HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET /after-head HTTP/1.1\r\nHost: h\r\n\r\n",
       {big, "done\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.Send(c.first_part);
    std::this_thread::sleep_for(300ms);  // the server waits for the client here, successfully
    client.Send(c.second_part);
    for (const std::string& expected : c.expected_bodies) {
      std::string answer = client.ReadResponse();
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + expected)) << answer.substr(0, 300);
    }
    // The connection is still open and served.
    client.Send("GET /quick HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nquick\n"));
  }
}

}  // namespace
