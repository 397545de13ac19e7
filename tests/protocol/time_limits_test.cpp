// Slow and idle clients lose their connection once a time limit passes, while everyone else
// is served as usual. The limits are shortened here; the product's are in limits.hpp.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Exchange;
using testing_support::RawClient;
using testing_support::TempDir;
using testing_support::TestServer;
using Clock = std::chrono::steady_clock;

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
  bool ServedPromptly() {
    auto start = Clock::now();
    std::string answer = Exchange(server_.port(), "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
    return answer.ends_with("\r\n\r\nA\n") && Clock::now() - start < 500ms;
  }
  TempDir dir_;
  TestServer server_{dir_.path() / "dist", ShortLimits()};
};

TEST_F(TimeLimitsTest, HeadTrickledByteByByteIsCutOffWhileOthersAreServed) {
  RawClient slow(server_.port());
  std::string head = "GET /a.txt HTTP/1.1\r\nHost: h\r\nX-Padding: " + std::string(200, 'p');
  auto start = Clock::now();
  bool closed = false;
  // The head limit counts from the first byte, however steadily the bytes come.
  for (std::size_t i = 0; i < head.size() && !closed && Clock::now() - start < 4s; ++i) {
    slow.Send(head.substr(i, 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ServedPromptly());
    closed = slow.PeerClosedNow();
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - start, 1s);
  EXPECT_LT(Clock::now() - start, 4s);
}

TEST_F(TimeLimitsTest, IdleConnectionIsClosedAfterTheIdleLimit) {
  RawClient idle(server_.port());
  idle.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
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
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_TRUE(ServedPromptly());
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
  EXPECT_TRUE(ServedPromptly());
}

}  // namespace
