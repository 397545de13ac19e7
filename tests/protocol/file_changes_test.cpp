// Files that change while the server runs, as a client on one keep-alive connection sees
// them: each loop keeps the files it served open, and every change must show in the very
// next answer, with a tag of its own, for small files kept in memory as for those sent from
// disk; a file left alone keeps its tag. Many distinct files keep the descriptors the server
// holds within its bound. Requests that arrived before a stat of their file share it, by the
// kernel's receive time of their bytes: a change made before a request was sent shows in its
// answer however busy the loop is with the same file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/files/file_bounds.hpp"
#include "http/server/socket_receive.hpp"
#include "support/answer_parts.hpp"
#include "support/descriptors.hpp"
#include "support/expected_answers.hpp"
#include "support/file_changes.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

constexpr char kOriginal[] = "abcdefgh";

// A change made to the file `/<name>` between two requests for `target`, and the answer the
// second one must get.
struct ChangeCase {
  const char* name;
  Change change;
  const char* content;
  std::string expected;
  const char* target = nullptr;  // "/<name>" when null
};

std::vector<ChangeCase> ChangeCases() {
  return {
      {"same-size.txt", Change::kEditInPlace, "AB", File(kTextType, "ABcdefgh")},
      {"longer.txt", Change::kRewrite, "abcdefghijkl", File(kTextType, "abcdefghijkl")},
      {"shorter.txt", Change::kRewrite, "abc", File(kTextType, "abc")},
      {"newer.txt", Change::kRewriteNewer, "12345678",
       File(kTextType, "12345678", "Sun, 06 Nov 1994 08:49:38 GMT")},
      {"renamed.txt", Change::kRename, "ABCDEFGH", File(kTextType, "ABCDEFGH")},
      {"deleted.txt", Change::kDelete, "", NotFound()},
      {"now-a-dir", Change::kMakeDirectory, "", Moved("now-a-dir/")},
      {"site/index.html", Change::kRename, "<p>new</p>", File(kHtmlType, "<p>new</p>"), "/site/"},
  };
}

class FileChangesTest : public ::testing::Test {
 protected:
  std::filesystem::path dist() const { return dir_.path() / "dist"; }

  // Writes every case's file with the original content.
  void WriteOriginals(const std::vector<ChangeCase>& cases) {
    for (const ChangeCase& c : cases) dir_.WriteFile(std::string("dist/") + c.name, kOriginal);
  }

  // Asks for each case's file, changes it, and asks again on the same connection.
  void ExpectChangesSeen(const std::vector<ChangeCase>& cases) {
    RawClient client(server_.port());
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string target = c.target ? c.target : std::string("/") + c.name;
      const std::string_view type =
          std::string_view(c.name).ends_with(".html") ? kHtmlType : kTextType;
      std::string tags[3];  // of the first answer, the same asked again, and after the change
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Send(Get(target)));
        const std::string answer = client.ReadResponse();
        EXPECT_EQ(MaskDate(answer), File(type, kOriginal));
        tags[i] = FieldOf(answer, "Etag");
      }
      EXPECT_EQ(tags[1], tags[0]) << "the tag of an unchanged file moved";
      Apply(c.change, dist() / c.name, c.content);
      MarkRested(dist() / c.name);  // a deploy done before the next request
      ASSERT_TRUE(client.Send(Get(target)));
      const std::string answer = client.ReadResponse();
      EXPECT_EQ(MaskDate(answer), c.expected);
      tags[2] = FieldOf(answer, "Etag");
      if (!tags[2].empty()) {
        EXPECT_NE(tags[2], tags[0]) << "a changed file kept its tag";
      }
    }
  }

  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(FileChangesTest, EveryChangeShowsInTheNextAnswer) {
  const std::vector<ChangeCase> cases = ChangeCases();
  WriteOriginals(cases);
  ExpectChangesSeen(cases);
}

// A small file whose last change is a few seconds old is kept in memory and sent with its
// head in one write. Its answers are the same bytes, whole, in part or not at all, and a
// change to it shows in the next answer as well.
TEST_F(FileChangesTest, SmallFilesKeptInMemoryAnswerTheSameAndSeeChanges) {
  const std::vector<ChangeCase> cases = ChangeCases();
  WriteOriginals(cases);
  dir_.WriteFile("dist/digits.txt", "0123456789abcdefghijklmnopqrstuvwxyz");
  // Bytes are kept once the last change is older than the file system's time stamps can
  // tell apart from a later one (two seconds); a bounded wait, not a measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));

  RawClient client(server_.port());
  const std::string digits = File(kTextType, "0123456789abcdefghijklmnopqrstuvwxyz");
  for (int round = 0; round < 2; ++round) {  // the first makes the entry, the second uses it
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Send(Get("/digits.txt")));
    EXPECT_EQ(MaskDate(client.ReadResponse()), digits);
    ASSERT_TRUE(client.Send(Request("HEAD", "/digits.txt")));
    EXPECT_EQ(MaskDate(client.ReadResponse(true)), HeadOnly(digits));
    ASSERT_TRUE(client.Send(Get("/digits.txt", "Range: bytes=-3\r\n")));
    EXPECT_EQ(MaskDate(client.ReadResponse()), Partial("bytes 33-35/36", "xyz"));
    ASSERT_TRUE(client.Send(Get("/digits.txt", "Range: bytes=0-1,5-6\r\n")));
    const std::string multipart = MaskDate(client.ReadResponse());
    EXPECT_EQ(multipart,
              MultipartPartial(MultipartBoundary(multipart), kTextType,
                               "0123456789abcdefghijklmnopqrstuvwxyz", {{0, 1}, {5, 6}}));
    ASSERT_TRUE(client.Send(
        Get("/digits.txt", std::string("If-Modified-Since: ") + kDefaultLastModified + "\r\n")));
    EXPECT_EQ(MaskDate(client.ReadResponse()), NotModified());
  }
  ExpectChangesSeen(cases);
}

// The server runs in this process, so its descriptors are counted here. One connection is
// served by one loop, which keeps its bound of files open however many it served.
TEST_F(FileChangesTest, ManyDistinctFilesKeepOpenDescriptorsBounded) {
  constexpr std::size_t kFiles = 3 * http::kOpenFilesPerLoop;
  for (std::size_t i = 0; i < kFiles; ++i) {
    dir_.WriteFile("dist/many/" + std::to_string(i) + ".txt", std::to_string(i));
  }
  const std::size_t before = OpenDescriptors();
  RawClient client(server_.port());
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_TRUE(client.Send(Get("/many/" + name + ".txt")));
    ASSERT_EQ(MaskDate(client.ReadResponse()), File(kTextType, name));
  }
  // Two for the connection's ends (client and server) beside the loop's open files.
  EXPECT_EQ(OpenDescriptors(), before + 2 + http::kOpenFilesPerLoop);

  // A file found gone is closed at once, so its space is not held.
  std::filesystem::remove_all(dist() / "many");
  for (std::size_t i = kFiles - http::kOpenFilesPerLoop; i < kFiles; ++i) {
    ASSERT_TRUE(client.Send(Get("/many/" + std::to_string(i) + ".txt")));
    ASSERT_EQ(MaskDate(client.ReadResponse()), NotFound());
  }
  EXPECT_EQ(OpenDescriptors(), before + 2);
}

// Renames version `round` of `page` over it, as a deploy does; returns its content.
std::string Deploy(const std::filesystem::path& page, int round) {
  char content[16];
  std::snprintf(content, sizeof content, "version %04d", round);
  Apply(Change::kRename, page, content);
  return content;
}

// A connected pair on loopback whose server end, accepted from a listener asked to stamp
// received bytes, is non-blocking.
struct StampedPair {
  StampedPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* name = reinterpret_cast<sockaddr*>(&address);
    if (listener < 0 || ::bind(listener, name, sizeof address) != 0 ||
        ::getsockname(listener, name, &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    http::SetReceiveTimes(listener, true);
    if (::listen(listener, 1) != 0) throw std::runtime_error("listen failed");
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0 || ::connect(client, name, sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ::close(listener);
    if (server < 0) throw std::runtime_error("accept failed");
  }
  ~StampedPair() {
    ::close(client);
    ::close(server);
  }
  // Waits (bounded) until the server end has bytes to read.
  void AwaitBytes() const {
    pollfd readable{server, POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 5000), 1);
  }
  int client = -1;
  int server = -1;
};

// A read carries the receive time of the last segment it took: after that segment was sent,
// so after whatever the client did before sending it, however long the bytes before it waited.
TEST(ReceiveTimeTest, ReadCarriesTheReceiveTimeOfItsLastSegment) {
  using Clock = std::chrono::system_clock;
  StampedPair pair;
  char bytes[64];
  Clock::time_point received{};
  // The kernel turns stamping on shortly after the first socket asks for it; until then reads
  // carry no time.
  for (int i = 0; i < 500 && received == Clock::time_point{}; ++i) {
    ASSERT_EQ(::send(pair.client, "x", 1, 0), 1);
    pair.AwaitBytes();
    ASSERT_EQ(http::Receive(pair.server, bytes, sizeof bytes, true, received), 1);
    if (received == Clock::time_point{}) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(received, Clock::time_point{}) << "no receive time within 500 reads";

  ASSERT_EQ(::send(pair.client, "first ", 6, 0), 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Clock::time_point before_last = Clock::now();
  ASSERT_EQ(::send(pair.client, "last", 4, 0), 4);
  pair.AwaitBytes();
  ASSERT_EQ(http::Receive(pair.server, bytes, sizeof bytes, true, received), 10);
  const Clock::time_point after_read = Clock::now();
  EXPECT_EQ(std::string(bytes, 10), "first last");
  EXPECT_GE(received, before_last);
  EXPECT_LE(received, after_read);

  // Nothing to read: no bytes, and no time.
  EXPECT_EQ(http::Receive(pair.server, bytes, sizeof bytes, true, received), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(received, Clock::time_point{});
}

// One loop serving dist/page.txt, at first "version 0000".
class FileChangesUnderLoadTest : public ::testing::Test {
 protected:
  FileChangesUnderLoadTest() {
    dir_.WriteFile("dist/page.txt", "version 0000");
    server_ = OneLoopServer(dir_.path() / "dist");
  }
  std::uint16_t port() const { return server_->port(); }
  std::filesystem::path page() const { return dir_.path() / "dist" / "page.txt"; }
  // A GET of the page on a connection of its own: a stat of the page now.
  void StatFromAnotherConnection() const {
    RawClient other(port());
    ASSERT_TRUE(other.Send(Get("/page.txt")));
    ASSERT_TRUE(other.ReadResponse().starts_with("HTTP/1.1 200 OK\r\n"));
  }

  TempDir dir_;
  std::unique_ptr<TestServer> server_;
};

// Other connections keep the one loop busy asking for the same file, so a stat of it taken
// moments before each change is at hand when the request sent after the change is read; that
// request must be answered from the changed file all the same.
TEST_F(FileChangesUnderLoadTest, ChangeShowsWhileOtherConnectionsShareTheFilesStat) {
  constexpr int kOthers = 4;
  constexpr int kBurst = 8;  // pipelined requests per write, read together by the server
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0};
  std::atomic<long> others_served{0};
  std::vector<std::thread> others;
  for (int i = 0; i < kOthers; ++i) {
    others.emplace_back([&] {
      RawClient other(port());
      std::string burst;
      for (int j = 0; j < kBurst; ++j) burst += Get("/page.txt");
      while (!stop.load()) {
        if (!other.Send(burst)) return ++broken, void();
        for (int j = 0; j < kBurst; ++j) {
          if (!other.ReadResponse().starts_with("HTTP/1.1 200 OK\r\n")) return ++broken, void();
          ++others_served;
        }
      }
    });
  }
  RawClient client(port());
  int stale = 0;
  constexpr int kRounds = 300;
  for (int round = 1; round <= kRounds && stale < 5; ++round) {
    const std::string content = Deploy(page(), round);
    if (!client.Send(Get("/page.txt"))) break;
    const std::string body = BodyOf(client.ReadResponse());
    if (body != content) {
      ++stale;
      ADD_FAILURE() << "round " << round << " answered \"" << body << "\"";
    }
  }
  stop = true;
  for (std::thread& other : others) other.join();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(others_served.load(), kRounds) << "the other connections barely ran";
}

// A connection that reads without receive times (its first request was not a GET or HEAD)
// takes, when its next request arrives, the spare request objects another connection has
// just let go of, whose request was received before the stat it caused: its own request, sent
// after the file changed, must not pass for one received then.
TEST_F(FileChangesUnderLoadTest, ReadWithoutTimeDoesNotKeepASpareObjectsReceiveTime) {
  RawClient unstamped(port());
  ASSERT_TRUE(unstamped.Send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(unstamped.ReadResponse().starts_with("HTTP/1.1 200 OK\r\n"));
  int stale = 0;
  for (int round = 1; round <= 100; ++round) {
    StatFromAnotherConnection();
    const std::string content = Deploy(page(), round);
    ASSERT_TRUE(unstamped.Send(Get("/page.txt")));
    const std::string body = BodyOf(unstamped.ReadResponse());
    if (body != content) ++stale;
    EXPECT_EQ(body, content) << "round " << round;
    if (stale >= 3) break;
  }
}

// A head that arrives in two reads, the second through Asio's read, has no receive time: the
// first part's would let it share a stat taken between the parts, before the file changed.
TEST_F(FileChangesUnderLoadTest, HeadReadInTwoPartsIsNotTakenForItsFirstPartsTime) {
  RawClient split(port());
  split.NoDelay();
  ASSERT_TRUE(split.Send(Get("/page.txt")));  // a GET first: the connection keeps receive times
  ASSERT_TRUE(split.ReadResponse().starts_with("HTTP/1.1 200 OK\r\n"));
  const std::string request = Get("/page.txt");
  int stale = 0;
  for (int round = 1; round <= 100; ++round) {
    ASSERT_TRUE(split.Send(request.substr(0, 12)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the server reads the part
    StatFromAnotherConnection();                                // after the first part arrived
    const std::string content = Deploy(page(), round);
    ASSERT_TRUE(split.Send(request.substr(12)));
    const std::string body = BodyOf(split.ReadResponse());
    if (body != content) ++stale;
    EXPECT_EQ(body, content) << "round " << round;
    if (stale >= 3) break;
  }
}

}  // namespace
