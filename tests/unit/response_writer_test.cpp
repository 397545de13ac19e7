// Response framing as the writer produces it: the head and the body's pieces the connection
// is handed once the handler has returned.
#include "http/response/response_writer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/response/error_reply.hpp"
#include "support/written_answer.hpp"

namespace {

using testing_support::Complete;

TEST(ResponseWriterTest, BufferedBodyGetsItsLengthAndLaterHeaderChangesAreIgnored) {
  http::ResponseWriter w;
  w.header().Set("content-type", "text/plain");
  w.Write("hello ");  // status 200 goes first
  w.header().Set("X-Late", "never sent");
  w.Write("world");
  const auto answer = Complete(w);
  EXPECT_TRUE(answer.keeps_connection);
  EXPECT_EQ(answer.Wire(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 11\r\n\r\nhello world");
  EXPECT_EQ(answer.pieces.size(), 1u);  // consecutive writes are one piece
}

TEST(ResponseWriterTest, FixedFieldsLeadTheMapsAndEndWithTheResponse) {
  http::ResponseWriter w;
  w.header().Set("X-Map", "1");
  w.SetFixedFields("X-Fixed: a\r\nX-Also: b\r\n");
  w.WriteHeader(404);
  w.Reset(false, 11);  // the next answer on the same connection
  w.header().Set("X-Map", "2");
  w.Write("x");
  EXPECT_EQ(Complete(w).Wire(),
            "HTTP/1.1 200 OK\r\nX-Map: 2\r\nDate: <date>\r\nContent-Length: 1\r\n\r\nx");

  w.Reset(false, 11);
  w.header().Set("X-Map", "1");
  w.SetFixedFields("X-Fixed: a\r\nX-Also: b\r\n");
  w.WriteHeader(204);
  EXPECT_EQ(Complete(w).Wire(),
            "HTTP/1.1 204 No Content\r\nX-Fixed: a\r\nX-Also: b\r\nX-Map: 1\r\n"
            "Date: <date>\r\n\r\n");
}

TEST(ResponseWriterTest, HeadRequestCarriesTheLengthButNoBody) {
  http::ResponseWriter w(true, 11);
  w.Write("12345");
  w.WriteFile(3, 0, 10, nullptr);
  const auto answer = Complete(w);
  EXPECT_EQ(answer.Wire(), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 15\r\n\r\n");
  EXPECT_TRUE(answer.in_memory);  // nothing of the file goes
}

TEST(ResponseWriterTest, BodilessStatusesHaveNoLengthAndNoBody) {
  http::ResponseWriter w;
  w.header().Set("Last-Modified", "x");
  w.WriteHeader(304);
  w.Write("ignored");
  EXPECT_EQ(Complete(w).Wire(),
            "HTTP/1.1 304 Not Modified\r\nLast-Modified: x\r\nDate: <date>\r\n\r\n");
}

// Written bytes, shared bytes and file ranges go out in the order written; an empty one is
// no piece at all (a file range of none would cork the head for the kernel's timer).
TEST(ResponseWriterTest, PiecesKeepTheirOrderAndEmptyOnesAreNone) {
  http::ResponseWriter w;
  auto owner = std::make_shared<const std::string>("shared");
  w.Write("a");
  w.WriteFile(3, 0, 0, nullptr);
  w.WriteFile(3, 5, 10, nullptr);
  w.Write("b");
  w.WriteShared(*owner, owner);
  w.WriteShared({}, owner);
  w.Write("c");
  w.Write("d");
  const auto answer = Complete(w);
  EXPECT_FALSE(answer.in_memory);
  EXPECT_EQ(answer.pieces, (std::vector<std::string>{"a", "<file 5+10>", "b", "shared", "cd"}));
  EXPECT_NE(answer.head.find("Content-Length: 20\r\n"), std::string::npos);
}

// Shared bytes are the owner's, not a copy; the writer lets go of the owner once the
// connection has sent the answer, so no file's bytes outlive their send.
TEST(ResponseWriterTest, SharedBytesAreBorrowedUntilTheAnswerIsSent) {
  for (bool head_request : {false, true}) {
    SCOPED_TRACE(head_request ? "HEAD" : "GET");
    auto owner = std::make_shared<const std::string>("hello world");
    http::ResponseWriter w(head_request, 11);
    w.SetContentLength(5);
    w.WriteHeader(200);
    w.WriteShared(std::string_view(*owner).substr(6), owner);
    http::Answer answer = w.Complete(false);
    EXPECT_EQ(owner.use_count(), 2);
    if (!head_request) {
      ASSERT_EQ(answer.body.size(), 1u);
      EXPECT_EQ(answer.body[0].bytes.data(), owner->data() + 6);
    }
    EXPECT_EQ(answer.body.empty(), head_request);
    w.Release();
    EXPECT_EQ(owner.use_count(), 1);
  }
}

TEST(ResponseWriterTest, ShortBodyAgainstAnnouncedLengthClosesTheConnection) {
  http::ResponseWriter w;
  w.header().Set("Content-Length", "10");
  w.Write("short");
  const auto answer = Complete(w);
  EXPECT_FALSE(answer.keeps_connection);
  EXPECT_NE(answer.head.find("Connection: close\r\n"), std::string::npos);
}

// A length given directly frames the body as one set through the map does; the map's value,
// and an error reply's own body, take its place. What lies past the length is never sent:
// it would be read as the next answer.
TEST(ResponseWriterTest, ContentLengthSetDirectlyFramesTheBody) {
  struct Case {
    const char* name;
    std::optional<std::string_view> map_length;
    std::uint64_t file_length;
    bool error_reply;
    std::string expected;
  };
  const Case cases[] = {
      {"direct", std::nullopt, 4, false,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n\r\n<file 0+4>"},
      {"the map's wins", "3", 3, false,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\n\r\n<file 0+3>"},
      {"cut at the length", "3", 9, false,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\n\r\n<file 0+3>"},
      {"an error reply's body", std::nullopt, 0, true,
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 5\r\n\r\nfail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::ResponseWriter w;
    w.SetContentLength(4);
    if (c.map_length) w.header().Set("Content-Length", *c.map_length);
    if (c.error_reply) {
      http::ReplyWithError(w, "fail", 500);
    } else {
      w.WriteHeader(200);
      w.WriteFile(3, 0, c.file_length, nullptr);
    }
    const auto answer = Complete(w);
    EXPECT_EQ(answer.Wire(), c.expected);
    EXPECT_TRUE(answer.keeps_connection);
  }
}

TEST(ResponseWriterTest, ConnectionHeaderFollowsTheVersionAndTheConnection) {
  http::ResponseWriter w(false, 10);
  w.WriteHeader(204);
  const auto closing = Complete(w, true);
  EXPECT_FALSE(closing.keeps_connection);
  EXPECT_EQ(closing.Wire(), "HTTP/1.1 204 No Content\r\nDate: <date>\r\nConnection: close\r\n\r\n");

  w.Reset(false, 10);
  http::ReplyWithError(w, "nope", 400);
  const auto kept = Complete(w);
  EXPECT_TRUE(kept.keeps_connection);
  EXPECT_EQ(kept.Wire(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 5\r\n"
            "Connection: keep-alive\r\n\r\nnope\n");

  w.Reset(false, 11);
  w.header().Set("Connection", "keep-alive, close");  // the handler's own wish
  w.WriteHeader(204);
  EXPECT_FALSE(Complete(w).keeps_connection);
}

TEST(ResponseWriterTest, HeaderValuesNeverBreakLines) {
  http::ResponseWriter w;
  w.header().Set("Location", "/a\r\nSet-Cookie: x=1");
  w.WriteHeader(301);
  EXPECT_EQ(Complete(w).Wire(),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x=1\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

}  // namespace
