// The validity endpoint as a client sees it: exact status lines, header blocks and bodies.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/expected_answers.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

// Each test sends raw request bytes to a server of its own and compares the whole answer with an
// expected one, the date masked. Exchange covers a single request and answer, while tests about
// pieces, reuse or interim responses drive a RawClient, where the order of Send and ReadResponse
// is part of what is tested. Bodies are mostly built here as JSON posts, and the cases pin down
// that only the first JSON value decides the verdict.
std::string JsonPost(std::string_view body, std::string_view target = "/handleValidity") {
  return Post(body, "Content-Type: application/json\r\n", target);
}

class EndpointTest : public ::testing::Test {
 protected:
  // Must stay declared before server_, whose initializer uses its path; being destroyed in reverse
  // order, the server also goes before the directory.
  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(EndpointTest, PreflightAndHeadAnswerEmpty200WithEndpointHeaders) {
  const std::string expected = Preflight();
  EXPECT_EQ(Exchange(server_.port(),
                     "OPTIONS /handleValidity HTTP/1.1\r\nHost: x\r\nOrigin: http://a.test\r\n"
                     "Access-Control-Request-Method: POST\r\n"
                     "Access-Control-Request-Headers: content-type\r\n\r\n"),
            expected);
  EXPECT_EQ(Exchange(server_.port(), "OPTIONS /handleValidity HTTP/1.1\r\nHost: x\r\n\r\n"),
            expected);
  // The last argument says the answer is to a HEAD, so no body is expected after its header block.
  EXPECT_EQ(Exchange(server_.port(), "HEAD /handleValidity HTTP/1.1\r\nHost: x\r\n\r\n", true),
            expected);
}

TEST_F(EndpointTest, MethodsOtherThanPostAreRefused) {
  // Method names are case-sensitive, so "post", "Post" and "options" are refused just like PUT.
  for (const char* method : {"GET", "PUT", "DELETE", "PATCH", "post", "Post", "options"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(
        Exchange(server_.port(), std::string(method) + " /handleValidity HTTP/1.1\r\nHost: x\r\n"
                                                       "Content-Length: 2\r\n\r\n{}"),
        MethodNotAllowed());
  }
}

TEST_F(EndpointTest, PostBodiesAreJudgedByTheirFirstJsonValue) {
  struct Case {
    std::string body;
    bool accepted;
  };
  // An object or null is accepted, and whatever follows it is ignored. An escaped lone surrogate
  // passes because its bytes are plain ASCII, whereas a raw C3 followed by 28 is refused: 28 is no
  // UTF-8 continuation byte.
  const Case cases[] = {
      {"{}", true},
      {"null", true},
      {" \t\r\n{\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\"}", true},
      {"{\"nested\":{\"deep\":[true,false,-1.5e+10]}}", true},
      {"{} trailing text that is never read", true},
      {"null,garbage", true},
      {"{\"lone\":\"\\ud800\"}", true},
      {"", false},
      {"   \r\n\t ", false},
      {"[]", false},
      {"\"text\"", false},
      {"42", false},
      {"true", false},
      {"false", false},
      {"{\"a\":1", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"nul", false},
      {"{'a':1}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{\"bad utf8\":\"\xC3\x28\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Exchange(server_.port(), JsonPost(c.body)), c.accepted ? Accepted() : InvalidJson());
  }
}

TEST_F(EndpointTest, BodyArrivingInPiecesIsJudgedAsAWhole) {
  // The first piece is read as soon as it arrives; the rest is waited for, unless the first
  // piece decides already.
  struct Case {
    std::string first, rest;
    bool accepted;
  };
  const Case cases[] = {
      {"{\"a\":", "[1,2]}", true},
      {"{\"a\":", "[1,2]", false},  // the body ends before the value does
      {"[", "1]", false},           // decided on the first piece; the rest is drained
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + c.rest);
    const std::string request = JsonPost(c.first + c.rest);
    RawClient client(server_.port());
    // Cuts the request just before rest, so the headers already announce a body longer than what
    // has arrived.
    client.Send(request.substr(0, request.size() - c.rest.size()));
    // Without the pause both sends could reach the server in one read, and the split would go
    // untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server reads the first
    client.Send(c.rest + JsonPost("{}"));  // and the connection serves the next request
    EXPECT_EQ(MaskDate(client.ReadResponse()), c.accepted ? Accepted() : InvalidJson());
    // Holds only if the first body was consumed exactly: an undrained "1]" would be taken for the
    // start of this request.
    EXPECT_EQ(MaskDate(client.ReadResponse()), Accepted());
  }
}

TEST_F(EndpointTest, BodiesOfOneLoopsConnectionsAreJudgedApart) {
  // One loop reads every body through the same chunk: while one body waits for its rest,
  // others are read through that chunk and judged, and the first is still judged on its own
  // bytes only.
  const std::unique_ptr<TestServer> one_loop = OneLoopServer(dir_.path() / "dist");
  struct Case {
    std::string first, rest;
    bool accepted;
  };
  const Case cases[] = {
      {"{\"a\":tr", "ue}", true},
      // The body ends inside the string.
      {"{\"a\":\"x", "y\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + c.rest);
    const std::string request = JsonPost(c.first + c.rest);
    RawClient waiting(one_loop->port());
    waiting.Send(request.substr(0, request.size() - c.rest.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server reads the first
    const std::string other_bytes = "{\"b\":[" + std::string(20000, '1') + "]}";
    EXPECT_EQ(Exchange(one_loop->port(), JsonPost(other_bytes)), Accepted());
    EXPECT_EQ(Exchange(one_loop->port(), JsonPost("[\"ue}\"]")), InvalidJson());
    waiting.Send(c.rest);
    EXPECT_EQ(MaskDate(waiting.ReadResponse()), c.accepted ? Accepted() : InvalidJson());
  }
}

TEST_F(EndpointTest, QueryStringDoesNotChangeTheRoute) {
  EXPECT_EQ(Exchange(server_.port(), JsonPost("{}", "/handleValidity?x=1")), Accepted());
}

TEST_F(EndpointTest, ChunkedBodyIsDecodedAcrossChunks) {
  // The chunks carry 3 and 5 bytes, split inside a key, and join to {"a":1}x. The extension after
  // the 5 is skipped, and the trailing x is past the first value.
  EXPECT_EQ(Exchange(server_.port(),
                     "POST /handleValidity HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                     "\r\n3\r\n{\"a\r\n5;ext=1\r\n\":1}x\r\n0\r\n\r\n"),
            Accepted());
}

TEST_F(EndpointTest, DeeplyNestedBodyIsAnsweredWithoutCrashing) {
  // At 200000 levels, a parser that recursed once per level could exhaust its stack.
  std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_EQ(Exchange(server_.port(), JsonPost(deep)), Accepted());
  std::string unbalanced = "{\"a\":" + std::string(500000, '[');
  EXPECT_EQ(Exchange(server_.port(), JsonPost(unbalanced)), InvalidJson());
}

TEST_F(EndpointTest, ValueLongerThanTheBodyBoundIsRefusedWith413) {
  // Well-formed JSON of 2097160 bytes, so length alone can be the ground for refusal.
  std::string huge = "{\"a\":\"" + std::string(1 << 21, 'x') + "\"}";
  EXPECT_EQ(Exchange(server_.port(), JsonPost(huge)), Closing(BodyTooLarge()));
}

TEST_F(EndpointTest, ConnectionStaysOpenForTheNextRequest) {
  RawClient client(server_.port());
  for (int i = 0; i < 3; ++i) {
    // The 14 bytes after {} must be discarded, or they would be read as the beginning of the next
    // request.
    client.Send(JsonPost("{} and then some"));
    EXPECT_EQ(MaskDate(client.ReadResponse()), Accepted());
  }
}

TEST_F(EndpointTest, ExpectContinueGetsInterimResponseOnlyWhenTheBodyIsRead) {
  RawClient client(server_.port());
  client.Send(
      "POST /handleValidity HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 2\r\n\r\n");
  // Compared unmasked, since the interim response is a status line with no Date field. The body is
  // sent only after it arrives.
  EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("{}");
  EXPECT_EQ(MaskDate(client.ReadResponse()), Accepted());

  // A refusal that never needs the body sends no interim response, and since the client
  // may or may not send the body now, the connection closes.
  RawClient refused(server_.port());
  refused.Send(
      "PUT /handleValidity HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 2\r\n\r\n");
  EXPECT_EQ(MaskDate(refused.ReadResponse()), Closing(MethodNotAllowed()));
  EXPECT_TRUE(refused.PeerClosed());
}

}  // namespace
