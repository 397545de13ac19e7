// Message framing: persistent connections, pipelining, HTTP/1.0, and every request shape
// that could be read two ways (request smuggling) is refused and the connection closed.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/request/request_bounds.hpp"
#include "http/server/limits.hpp"
#include "support/expected_answers.hpp"
#include "support/fresh_thread.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.WriteFile("dist/a.txt", "A\n"); }
  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(FramingTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(server_.port());
  client.Send(
      "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /handleValidity HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"
      "HEAD /a.txt HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /handleValidity HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4\r\nnull\r\n0\r\n\r\n"
      "GET /a.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n"));
  EXPECT_TRUE(client.ReadResponse().ends_with(kAcceptedBody));
  std::string head = client.ReadResponse(true);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_TRUE(head.ends_with("Content-Length: 2\r\n\r\n")) << head;
  EXPECT_TRUE(client.ReadResponse().ends_with(kAcceptedBody));
  std::string last = client.ReadResponse();
  EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("\r\n\r\nA\n"));
  EXPECT_TRUE(client.PeerClosed());
}

// Answers to requests received together go out together, but never wait for more input: with
// the next head only half arrived, every answer before it must already be there. File bodies
// read into the answers and ones sent straight from the file keep their order.
TEST_F(FramingTest, PipelinedAnswersAreNotHeldWhileTheNextHeadIsIncomplete) {
  const std::string large(100 * 1024, 'L');
  dir_.WriteFile("dist/large.txt", large);
  RawClient client(server_.port());
  const std::string next = Get("/a.txt");
  client.Send(Get("/a.txt") + Get("/large.txt") + Post("{}") + Get("/a.txt") + next.substr(0, 10));
  for (const char* want : {"\r\n\r\nA\n", "", kAcceptedBody, "\r\n\r\nA\n"}) {
    std::string answer = client.ReadResponse();
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
    if (*want == '\0') {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n" + large));
    } else {
      EXPECT_TRUE(answer.ends_with(want)) << answer;
    }
  }
  client.Send(next.substr(10));
  EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n"));
}

// A client that reads late fills the socket: the answers then go out in pieces, each write
// taking part of what is left (one piece or several), and must arrive whole and in order.
// HEADs, GETs and 304s alternate so answers with and without a body follow each other.
TEST_F(FramingTest, PipelinedAnswersToALateReaderArriveWholeAndInOrder) {
  const std::string first = Exchange(server_.port(), Get("/a.txt"));
  const std::size_t at = first.find("\r\nLast-Modified: ");
  ASSERT_NE(at, std::string::npos) << first;
  const std::size_t from = at + 17;
  const std::string since = first.substr(from, first.find("\r\n", from) - from);
  const std::string revalidate = Get("/a.txt", "If-Modified-Since: " + since + "\r\n");
  constexpr int kRounds = 25000;  // some 13 MB of answers, beyond what the sockets buffer
  std::string requests;
  for (int i = 0; i < kRounds; ++i) {
    requests += Request("HEAD", "/a.txt") + Get("/a.txt") + revalidate;
  }
  RawClient client(server_.port());
  bool sent = false;
  std::thread sender([&] { sent = client.Send(requests); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server meets a full socket
  // The first answer that differs from the first of its kind (but for its Date), with its
  // round; empty when none does. A byte lost or repeated anywhere shows.
  auto first_wrong = [&]() -> std::string {
    std::string kinds[3];
    const char* const statuses[3] = {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n",
                                     "HTTP/1.1 304 Not Modified\r\n"};
    const char* const ends[3] = {"\r\n\r\n", "\r\n\r\nA\n", "\r\n\r\n"};
    for (int i = 0; i < kRounds; ++i) {
      const std::string answers[3] = {MaskDate(client.ReadResponse(true)),
                                      MaskDate(client.ReadResponse()),
                                      MaskDate(client.ReadResponse())};
      for (int kind = 0; kind < 3; ++kind) {
        if (i == 0) kinds[kind] = answers[kind];
        if (answers[kind] != kinds[kind] || !answers[kind].starts_with(statuses[kind]) ||
            !answers[kind].ends_with(ends[kind])) {
          return "round " + std::to_string(i) + ": " + answers[kind].substr(0, 300);
        }
      }
    }
    return {};
  };
  const std::string wrong = first_wrong();
  client.ShutdownSend();  // a sender still blocked (after a wrong answer) gives up
  sender.join();
  EXPECT_EQ(wrong, "");
  EXPECT_TRUE(sent);
}

// The end of the stream often arrives with the last request, in the same read: it must still
// be seen, or the connection would wait out its idle time after the answers. Each shape is
// tried several times because whether the server reads before the end arrives varies.
TEST_F(FramingTest, EndOfStreamIsSeenWhereverItArrives) {
  const std::string get = Get("/a.txt");
  struct Case {
    const char* shape;
    std::vector<std::string> writes;  // then the client shuts down its sending side
    int answers;
  };
  const Case cases[] = {
      {"request and end together", {get}, 1},
      {"head in two writes, end with the second", {get.substr(0, 20), get.substr(20)}, 1},
      {"two pipelined requests and end", {get + get}, 2},
  };
  for (const Case& c : cases) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      RawClient client(server_.port());
      for (const std::string& bytes : c.writes) client.Send(bytes);
      client.ShutdownSend();
      for (int i = 0; i < c.answers; ++i) {
        EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n")) << c.shape;
      }
      ASSERT_TRUE(client.PeerClosed()) << c.shape << ", attempt " << attempt;
    }
  }
  RawClient idle(server_.port());  // the end arriving on an idle connection
  idle.Send(get);
  EXPECT_TRUE(idle.ReadResponse().ends_with("\r\n\r\nA\n"));
  idle.ShutdownSend();
  EXPECT_TRUE(idle.PeerClosed());
}

// A read stops at a TCP urgent mark with the rest of the head still queued behind it.
TEST_F(FramingTest, UrgentByteInsideAHeadDoesNotStallTheRequest) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    RawClient client(server_.port());
    client.Send("GET /a.txt HTTP/1.1\r\nHost: h");
    client.SendUrgent('!');  // out of band: not part of the request
    client.Send("\r\n\r\n");
    ASSERT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n")) << "attempt " << attempt;
  }
}

TEST_F(FramingTest, Http10ClosesUnlessKeepAliveIsAsked) {
  RawClient plain(server_.port());
  plain.Send("GET /a.txt HTTP/1.0\r\n\r\n");
  std::string answer = MaskDate(plain.ReadResponse());
  EXPECT_EQ(answer, Closing(File(kTextType, "A\n")));
  EXPECT_TRUE(plain.PeerClosed());

  RawClient kept(server_.port());
  for (int i = 0; i < 2; ++i) {
    kept.Send("GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    std::string reply = kept.ReadResponse();
    EXPECT_NE(reply.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\nA\n"));
  }
}

TEST_F(FramingTest, UnreadBodyNeverLeaksIntoTheNextRequest) {
  RawClient client(server_.port());
  // The file service reads no body: the server discards it and the next request is served.
  std::string smuggled = "GET /secret HTTP/1.1\r\nHost: h\r\n\r\n";
  client.Send(
      "GET /a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(smuggled.size()) +
      "\r\n\r\n" + smuggled + "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n"));
  EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n"));

  // A body too large to discard cheaply ends the connection after the answer instead.
  // Up to the bound the body is read and dropped and the connection serves the next request;
  // one byte more and it closes.
  struct Case {
    std::uint64_t length;
    bool kept_open;
  };
  for (const Case c : {Case{http::kMaxDrainBytes, true}, Case{http::kMaxDrainBytes + 1, false}}) {
    SCOPED_TRACE(c.length);
    RawClient client(server_.port());
    ASSERT_TRUE(client.Send(Get("/a.txt", "Content-Length: " + std::to_string(c.length) + "\r\n") +
                            std::string(c.length, 'x')));
    std::string reply = MaskDate(client.ReadResponse());
    EXPECT_EQ(reply, c.kept_open ? File(kTextType, "A\n") : Closing(File(kTextType, "A\n")));
    if (c.kept_open) {
      ASSERT_TRUE(client.Send(Get("/a.txt")));
      EXPECT_EQ(MaskDate(client.ReadResponse()), File(kTextType, "A\n"));
    } else {
      EXPECT_TRUE(client.ReadToEnd().empty());
    }
  }
  RawClient big(server_.port());
  big.Send("POST /handleValidity HTTP/1.1\r\nHost: h\r\nContent-Length: 100000000\r\n\r\n{}");
  std::string reply = big.ReadResponse();
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with(kAcceptedBody));
  EXPECT_TRUE(big.PeerClosed());
}

TEST_F(FramingTest, AmbiguousOrMalformedRequestsAreRefusedAndTheConnectionClosed) {
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
    // RFC 9110 9.3.2: the request sent again as HEAD gets the same head and no body. Not
    // where the method is part of the fault (a bad token, CONNECT's authority form), nor
    // where the endpoint, which reads no body for HEAD, is the one to refuse.
    bool also_as_head = true;
  };
  constexpr bool kNotAsHead = false;
  const std::string post = "POST /handleValidity HTTP/1.1\r\nHost: h\r\n";
  const std::string bad_request = ServerRefusal(400, "Bad Request");
  const std::string not_implemented = ServerRefusal(501, "Not Implemented");
  const std::string version_not_supported = ServerRefusal(505, "HTTP Version Not Supported");
  // The body is only examined once the endpoint reads it: the endpoint refuses it.
  const std::string bad_chunks = Closing(InvalidJson());
  const Case cases[] = {
      {"length and chunked",
       post + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", bad_request},
      {"chunked then length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n", bad_request},
      {"conflicting lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       bad_request},
      {"length list conflict", post + "Content-Length: 2, 3\r\n\r\n{}x", bad_request},
      {"signed length", post + "Content-Length: +2\r\n\r\n{}", bad_request},
      {"negative length", post + "Content-Length: -1\r\n\r\n", bad_request},
      {"huge length", post + "Content-Length: 99999999999999999999999\r\n\r\n", bad_request},
      {"gzip coding", post + "Transfer-Encoding: gzip\r\n\r\n{}", not_implemented},
      {"gzip then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       not_implemented},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       bad_request},
      {"coding on HTTP/1.0",
       "POST /handleValidity HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", bad_request},
      {"no host on HTTP/1.1", "GET /a.txt HTTP/1.1\r\n\r\n", bad_request},
      {"two hosts", "GET /a.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", bad_request},
      // RFC 9112 3.2: a Host value that is not uri-host [":" port] is refused.
      {"host with space", "GET /a.txt HTTP/1.1\r\nHost: a b\r\n\r\n", bad_request},
      {"host with slash", "GET /a.txt HTTP/1.1\r\nHost: h/x\r\n\r\n", bad_request},
      {"host with userinfo", "GET /a.txt HTTP/1.1\r\nHost: a@b\r\n\r\n", bad_request},
      {"host unclosed IPv6", "GET /a.txt HTTP/1.1\r\nHost: [::1\r\n\r\n", bad_request},
      {"host port too large", "GET /a.txt HTTP/1.1\r\nHost: x:99999999\r\n\r\n", bad_request},
      {"host list", "GET /a.txt HTTP/1.1\r\nHost: a,b\r\n\r\n", bad_request},
      {"space before colon", "GET /a.txt HTTP/1.1\r\nHost : h\r\n\r\n", bad_request},
      {"obs-fold", "GET /a.txt HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n", bad_request},
      {"bare LF line in head", "GET /a.txt HTTP/1.1\nHost: h\n\n", bad_request},
      {"bare CR", "GET /a.txt HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", bad_request},
      {"NUL in value", std::string("GET /a.txt HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n", 39),
       bad_request},
      {"NUL in target", std::string("GET /a\0.txt HTTP/1.1\r\nHost: h\r\n\r\n", 33), bad_request},
      {"bad method token", "G(T /a.txt HTTP/1.1\r\nHost: h\r\n\r\n", bad_request, kNotAsHead},
      {"no version", "GET /a.txt\r\nHost: h\r\n\r\n", bad_request},
      // RFC 9110 15.6.6: a major version the server does not speak.
      {"HTTP/2.0", "GET /a.txt HTTP/2.0\r\nHost: h\r\n\r\n", version_not_supported},
      {"HTTP/3.0", "GET /a.txt HTTP/3.0\r\nHost: h\r\n\r\n", version_not_supported},
      {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", bad_request},
      {"authority form", "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n", bad_request,
       kNotAsHead},
      {"asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", bad_request},
      {"unknown expectation", post + "Expect: magic\r\nContent-Length: 2\r\n\r\n{}",
       ServerRefusal(417, "Expectation Failed")},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       bad_chunks, kNotAsHead},
      {"chunk size overflow",
       post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff1\r\n{}\r\n0\r\n\r\n", bad_chunks,
       kNotAsHead},
      // Refused at once, not after the body's time limit (RFC 9112 7.1 frames with CRLF).
      {"bad chunk line ends (bare LF)", post + "Transfer-Encoding: chunked\r\n\r\n2\n{}\n0\n\n",
       bad_chunks, kNotAsHead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_.port());
    client.Send(c.request);
    EXPECT_EQ(MaskDate(client.ReadResponse()), c.expected);
    EXPECT_TRUE(client.PeerClosed());

    if (c.also_as_head) {
      RawClient head(server_.port());
      head.Send("HEAD" + c.request.substr(c.request.find(' ')));
      EXPECT_EQ(MaskDate(head.ReadToEnd()), HeadOnly(c.expected));
    }
  }
}

TEST_F(FramingTest, OversizedHeadIsRefusedWith431) {
  RawClient client(server_.port());
  client.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string((1 << 20) + 4096, 'a') +
              "\r\n\r\n");
  const std::string refusal = ServerRefusal(431, "Request Header Fields Too Large");
  EXPECT_EQ(MaskDate(client.ReadResponse()), refusal);
  EXPECT_TRUE(client.PeerClosed());
  // Refusing a HEAD request, it sends the head alone (RFC 9110 9.3.2).
  RawClient head(server_.port());
  head.Send("HEAD /a.txt HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string((1 << 20) + 4096, 'a') +
            "\r\n\r\n");
  EXPECT_EQ(MaskDate(head.ReadToEnd()), HeadOnly(refusal));

  // Just below the limit is fine.
  RawClient near(server_.port());
  near.Send("GET /a.txt HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n");
  EXPECT_TRUE(near.ReadResponse().ends_with("\r\n\r\nA\n"));
}

TEST_F(FramingTest, HeadLimitCountsTheWholeHeadNotOneRead) {
  // Many modest fields: the parser consumes each as it completes, so only a running count
  // over the whole head sees the limit.
  RawClient client(server_.port());
  std::string head = "GET /a.txt HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < 1200; ++i)
    head += "X-F" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  client.Send(head + "\r\n");
  EXPECT_EQ(MaskDate(client.ReadResponse()), ServerRefusal(431, "Request Header Fields Too Large"));
  EXPECT_TRUE(client.PeerClosed());
}

TEST_F(FramingTest, FoldedLineSplitAcrossReadsIsStillRefused) {
  RawClient client(server_.port());
  client.Send("POST /handleValidity HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n chunked\r\nZ");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  client.Send(": 1\r\n\r\n4\r\nnull\r\n0\r\n\r\n");
  EXPECT_EQ(MaskDate(client.ReadResponse()), ServerRefusal(400, "Bad Request"));
  EXPECT_TRUE(client.PeerClosed());
}

TEST_F(FramingTest, EmptyLinesBeforeARequestLineAreIgnored) {
  RawClient client(server_.port());
  client.Send("\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n"));
  // Some clients send a line break after a POST body.
  client.Send(
      "POST /handleValidity HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}\r\n"
      "GET /a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(client.ReadResponse().ends_with(kAcceptedBody));
  EXPECT_TRUE(client.ReadResponse().ends_with("\r\n\r\nA\n"));
}

TEST_F(FramingTest, ConnectionTokensDecidePersistence) {
  struct Case {
    const char* version;
    const char* fields;
    bool kept;
  };
  const Case cases[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: Keep-Alive, CLOSE\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: keep-alive\r\n", true},
      {"HTTP/1.0", "Connection: keep-alive, close\r\n", false},
      {"HTTP/1.0", "Connection: keep-alive\r\nConnection: close\r\n", false},
      {"HTTP/1.0", "Proxy-Connection: keep-alive\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.fields);
    RawClient client(server_.port());
    client.Send(std::string("GET /a.txt ") + c.version + "\r\nHost: h\r\n" + c.fields + "\r\n");
    std::string answer = client.ReadResponse();
    EXPECT_TRUE(answer.ends_with("\r\n\r\nA\n")) << answer;
    EXPECT_EQ(answer.find("Connection: close") == std::string::npos, c.kept) << answer;
    if (!c.kept) {
      EXPECT_TRUE(client.PeerClosed());
    }
  }
}

TEST_F(FramingTest, ChunkedBodyWithTrailersIsAccepted) {
  EXPECT_TRUE(Exchange(server_.port(),
                       "POST /handleValidity HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                       "\r\n2\r\n{}\r\n0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n")
                  .ends_with(kAcceptedBody));
}

TEST_F(FramingTest, EndlessChunkExtensionIsRefused) {
  const std::string head =
      "POST /handleValidity HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunk line with an extension 1 KiB short of the bound is read like any other.
  RawClient within(server_.port());
  within.Send(head + "2;a=\"" + std::string(http::kMaxChunkFramingBytes - 1024, 'x') +
              "\"\r\n{}\r\n0\r\n\r\n");
  EXPECT_EQ(MaskDate(within.ReadResponse()), Accepted());
  // One that has passed the bound by 1 KiB without ending is not buffered further.
  RawClient client(server_.port());
  client.Send(head + "2;a=\"" + std::string(http::kMaxChunkFramingBytes + 1024, 'x'));
  std::string answer = client.ReadResponse();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("Connection: close\r\n\r\nInvalid json input\n")) << answer;
}

TEST_F(FramingTest, ServerWideOptionsAbsoluteFormAndHigherMinorVersion) {
  // RFC 9110 2.5: a higher minor version of HTTP/1 is served as HTTP/1.1.
  std::string minor = Exchange(server_.port(), "GET /a.txt HTTP/1.2\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(minor.starts_with("HTTP/1.1 200 OK\r\n")) << minor;
  EXPECT_TRUE(minor.ends_with("\r\n\r\nA\n")) << minor;
  EXPECT_EQ(Exchange(server_.port(), "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  std::string absolute =
      Exchange(server_.port(), "GET http://other.test/a.txt HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(absolute.ends_with("\r\n\r\nA\n")) << absolute;
}

TEST_F(FramingTest, ClientVanishingMidBodyHarmsNothing) {
  {
    RawClient client(server_.port());
    client.Send("POST /handleValidity HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n{\"a\":");
  }
  EXPECT_TRUE(Exchange(server_.port(), Get("/a.txt")).ends_with("\r\n\r\nA\n"));
}

// A loop hands the state of one connection's requests to the next connection it serves:
// however a connection ended, nothing of it may reach the next one's answer. One loop serves
// both, so the second always takes what the first left.
TEST_F(FramingTest, NothingOfOneConnectionReachesTheNextOnTheSameLoop) {
  struct Case {
    const char* name;
    std::string sent;  // by the first connection, which then ends its side
  };
  const Case cases[] = {
      {"half a head", "GET /a.txt HTTP/1.1\r\nHost: h\r\nX-Half: v"},
      {"an answer, then half a head", Get("/a.txt") + "GET /a.txt HTTP/1.1\r\nHo"},
      {"a refused HEAD", Request("HEAD", "/a.txt", "Expect: nothing\r\n")},
      {"an answer with fields of its own", Get("/missing.txt")},
      {"a redirect with a query", Get("/sub/../a.txt?q=1")},
      {"the server itself", Request("OPTIONS", "*")},
      {"a body cut short", Post("{\"a\": [1, 2, 3]}").substr(0, 70)},
      {"a body after 100-continue, cut short",
       Post("{\"a\": 1}", "Expect: 100-continue\r\n").substr(0, 90)},
  };
  OnFreshThread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    TestServer server(dir_.path() / "dist");  // one loop, for the one core it may use
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      {
        RawClient first(server.port());
        first.Send(c.sent);
        first.ShutdownSend();
        first.ReadToEnd();  // the server has closed: it is done with the connection
      }
      RawClient next(server.port());
      next.Send(Get("/a.txt"));
      EXPECT_EQ(MaskDate(next.ReadResponse()), File(kTextType, "A\n"));
      next.Send(Request("HEAD", "/a.txt"));
      EXPECT_EQ(MaskDate(next.ReadResponse(true)), HeadOnly(File(kTextType, "A\n")));
    }
  });
}

}  // namespace
