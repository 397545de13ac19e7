// A client that sends its whole request before reading gets its answer: after answering,
// the server stops writing and keeps reading and discarding until the client closes or a
// time bound passes (RFC 9112 9.6), so no reset destroys the answer in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Get;
using testing_support::RawClient;
using testing_support::Request;
using testing_support::TempDir;
using testing_support::TestServer;
using Clock = std::chrono::steady_clock;

class LingeringCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("dist/a.txt", "A\n"); }
  static http::TimeLimits ShortLingering() {
    http::TimeLimits limits;
    limits.linger_total = 4s;
    limits.linger_wait = 1s;
    return limits;
  }
  TempDir dir_;
  TestServer server_{dir_.path() / "dist", ShortLingering()};
};

TEST_F(LingeringCloseTest, ClientThatUploadsBeforeReadingGetsEveryAnswer) {
  const std::string body(32 << 20, 'x');
  // GET with a body the file service does not read, and a JSON value too large to look at.
  const std::string heads[] = {
      Get("/a.txt", "Content-Length: 33554432\r\n"),
      Request("POST", "/handleValidity", "Content-Length: 33554432\r\n"),
  };
  const std::string expected[] = {"\r\n\r\nA\n", "\r\n\r\nRequest body too large\n"};
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < std::size(heads); ++i) {
      RawClient client(server_.port());
      // A client whose upload fails gives up before reading (as http.client does).
      ASSERT_TRUE(client.Send(heads[i] + (i == 0 ? body : "{\"a\":\"" + body.substr(6))))
          << "round " << round << " request " << i << ": the upload was reset";
      std::string answer = client.ReadToEnd();
      EXPECT_TRUE(answer.ends_with(expected[i]))
          << "round " << round << " request " << i << ": " << answer.substr(0, 200);
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    }
  }
}

TEST_F(LingeringCloseTest, LingeringEndsByTimeNotBytes) {
  // A client that never stops sending is closed once the total bound passes.
  RawClient endless(server_.port());
  endless.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999999\r\n\r\n");
  EXPECT_TRUE(endless.ReadResponse().ends_with("\r\n\r\nA\n"));
  auto start = Clock::now();
  const std::string slice(64 * 1024, 'x');
  while (endless.Send(slice) && Clock::now() - start < 8s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(Clock::now() - start, 3500ms);
  EXPECT_LT(Clock::now() - start, 8s);

  // A client that stops sending without closing is closed after one read wait, long before
  // the total bound: a byte sent then is answered with a reset.
  RawClient stalled(server_.port());
  stalled.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999\r\n\r\n" + slice);
  EXPECT_TRUE(stalled.ReadResponse().ends_with("\r\n\r\nA\n"));
  std::this_thread::sleep_for(2s);
  stalled.Send("x");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stalled.Send("x"));
}

}  // namespace
