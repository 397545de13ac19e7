// A client that sends its whole request before reading gets its answer: after answering,
// the server stops writing and keeps reading and discarding until the client closes or a
// time bound passes (RFC 9112 9.6), so no reset destroys the answer in flight. At most
// kMaxLingering connections linger at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server/limits.hpp"
#include "support/expected_answers.hpp"
#include "support/must_run.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"
#include "validity/check_validity.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::Closing;
using testing_support::Get;
using testing_support::kSanitizedBuild;
using testing_support::MaskDate;
using testing_support::NotFound;
using testing_support::RawClient;
using testing_support::Request;
using testing_support::TempDir;
using testing_support::TestServer;
using Clock = std::chrono::steady_clock;

// Waits that only a broken server runs out, generous for a loaded machine and a sanitizer.
constexpr auto kSettleWait = kSanitizedBuild ? 120s : 30s;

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

// The bodies are larger than the server reads of an unread body or a JSON value, so bytes
// still arrive when it answers; a close at that point would reset the connection.
TEST_F(LingeringCloseTest, ClientThatUploadsBeforeReadingGetsEveryAnswer) {
  const std::size_t size = 4 << 20;
  static_assert(4 << 20 > 2 * validity::kMaxJsonBodyBytes && 4 << 20 > 2 * http::kMaxDrainBytes);
  const std::string body(size, 'x');
  const std::string length = "Content-Length: " + std::to_string(size) + "\r\n";
  // GET with a body the file service does not read, and a JSON value too large to look at.
  const std::string heads[] = {Get("/a.txt", length), Request("POST", "/handleValidity", length)};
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

// The accepted connections the server in this process holds: sockets of this process whose
// local port is `port` and that have a peer (the listening socket has none).
std::size_t ServerConnections(std::uint16_t port) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
      ++count;
    }
  }
  return count;
}

// Polls until the server holds `expected` connections or kSettleWait runs out; returns the last
// count.
std::size_t AwaitServerConnections(std::uint16_t port, std::size_t expected) {
  const auto start = Clock::now();
  std::size_t count = ServerConnections(port);
  while (count != expected && Clock::now() - start < kSettleWait) {
    std::this_thread::sleep_for(50ms);
    count = ServerConnections(port);
  }
  return count;
}

// Sends single bytes until one fails (the peer has closed and answered with a reset) or
// `wait` runs out; true when one failed.
bool ResetSeen(RawClient& client, Clock::duration wait) {
  for (const auto start = Clock::now(); Clock::now() - start < wait;) {
    if (!client.Send("x")) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST_F(LingeringCloseTest, LingeringEndsByTimeNotBytes) {
  // A client that never stops sending is closed once the total bound (4 s) passes.
  RawClient endless(server_.port());
  endless.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999999\r\n\r\n");
  EXPECT_TRUE(endless.ReadResponse().ends_with("\r\n\r\nA\n"));
  auto start = Clock::now();
  const std::string slice(64 * 1024, 'x');
  while (endless.Send(slice) && Clock::now() - start < kSettleWait) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(Clock::now() - start, 3500ms);
  EXPECT_LT(Clock::now() - start, kSettleWait);

  // A client that stops sending without closing is closed after one read wait (1 s), not
  // kept until the total bound (4 s); a byte sent after that is answered with a reset.
  ASSERT_EQ(AwaitServerConnections(server_.port(), 0), 0u);
  RawClient stalled(server_.port());
  stalled.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999\r\n\r\n" + slice);
  EXPECT_TRUE(stalled.ReadResponse().ends_with("\r\n\r\nA\n"));
  const auto answered = Clock::now();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(stalled.Send("x"));
  ASSERT_EQ(ServerConnections(server_.port()), 1u) << "closed before the read wait passed";
  EXPECT_EQ(AwaitServerConnections(server_.port(), 0), 0u);
  const auto closed = Clock::now() - answered;
  EXPECT_GE(closed, 1s);  // the wait runs from the last byte, at 0.5 s
  EXPECT_LT(closed, 3500ms) << "kept until the total bound";
  EXPECT_TRUE(ResetSeen(stalled, kSettleWait));
}

// Raises this process's descriptor limit to at least `needed`; false where it cannot.
bool AllowDescriptors(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < needed) return false;
  limit.rlim_cur = std::max(limit.rlim_cur, needed);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Connections whose answer comes with a body too large to drain, so each ends in a lingering
// close; the server's side stays open until the client closes (the time bounds are far off).
std::vector<std::unique_ptr<RawClient>> OpenLingering(std::uint16_t port, std::size_t count) {
  const std::string request =
      Get("/missing", "Content-Length: " + std::to_string(http::kMaxDrainBytes + 1) + "\r\n");
  std::vector<std::unique_ptr<RawClient>> clients;
  for (std::size_t i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    EXPECT_TRUE(clients.back()->Send(request));
    // The answer, then the end of the server's sending side: it has started to linger, or
    // has closed.
    const std::string answer = clients.back()->ReadToEnd();
    if (MaskDate(answer) != Closing(NotFound())) {
      ADD_FAILURE() << "connection " << i << ": " << answer;
      break;
    }
  }
  return clients;
}

// The cap holds at its count, whatever comes beyond it, and a lingering connection that
// ends gives its place back: a second crowd lingers as many as the first.
TEST(LingeringCapTest, AtMostTheCapLingerAndEndedOnesFreeTheirPlaces) {
  constexpr std::size_t kBeyond = 16;
  constexpr std::size_t kCrowd = http::kMaxLingering + kBeyond;
  // Both ends of every connection are in this process.
  if (!AllowDescriptors(2 * kCrowd + 256)) SKIP_OR_FAIL("cannot raise the descriptor limit");
  TempDir dir;
  http::TimeLimits limits;
  limits.linger_total = 600s;
  limits.linger_wait = 600s;
  TestServer server(dir.path() / "dist", limits);

  for (int crowd = 0; crowd < 2; ++crowd) {
    SCOPED_TRACE(crowd == 0 ? "first crowd" : "second crowd");
    std::vector<std::unique_ptr<RawClient>> clients = OpenLingering(server.port(), kCrowd);
    ASSERT_EQ(clients.size(), kCrowd);
    // Those beyond the cap are closed at once; the others stay.
    EXPECT_EQ(AwaitServerConnections(server.port(), http::kMaxLingering), http::kMaxLingering);
    clients.clear();
    ASSERT_EQ(AwaitServerConnections(server.port(), 0), 0u);
  }
}

}  // namespace
