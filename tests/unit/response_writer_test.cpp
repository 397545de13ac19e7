// Response framing as the writer produces it, against a sink that records what it is given.
#include "http/response/response_writer.hpp"
#include "http/async/awaitable.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "http/response/error_reply.hpp"
#include "support/expected_answers.hpp"
#include "support/recording_sink.hpp"

namespace {

namespace asio = boost::asio;
using testing_support::RecordingSink;
using testing_support::Respond;

// The first Write without a WriteHeader settles status 200 and the header fields, so X-Late comes
// too late. The length is still added at the end, when the whole body is known: 6 bytes of "hello
// " and 5 of "world" make 11.
TEST(ResponseWriterTest, BufferedBodyGetsItsLengthAndLaterHeaderChangesAreIgnored) {
  RecordingSink sink;
  // The arguments after the sink say whether the request was HEAD and which version it had, 11 for
  // HTTP/1.1. The result tells whether the connection may be kept for another request.
  bool keep = Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("content-type", "text/plain");
    w.Write("hello ");  // status 200 goes first
    w.header().Set("X-Late", "never sent");
    w.Write("world");
    co_return;
  });
  EXPECT_TRUE(keep);
  EXPECT_EQ(sink.Wire(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 11\r\n\r\nhello world");
}

TEST(ResponseWriterTest, FixedFieldsLeadTheMapsAndEndWithTheResponse) {
  RecordingSink sink;
  Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("X-Map", "1");
    // The text goes into the head as it stands, between the status line and the map's fields, so
    // each field in it needs its own CRLF.
    w.SetFixedFields("X-Fixed: a\r\nX-Also: b\r\n");
    w.WriteHeader(404);
    w.Reset(false, 11);  // the next answer on the same connection
    w.header().Set("X-Map", "2");
    w.Write("x");
    co_return;
  });
  // Nothing of the first answer is left: Reset dropped its 404, its fixed fields and the old X-Map
  // before any of it was sent.
  EXPECT_EQ(sink.Wire(),
            "HTTP/1.1 200 OK\r\nX-Map: 2\r\nDate: <date>\r\nContent-Length: 1\r\n\r\nx");
  // Empties the recording so that the next comparison sees the second response alone.
  sink.pieces.clear();
  Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("X-Map", "1");
    w.SetFixedFields("X-Fixed: a\r\nX-Also: b\r\n");
    w.WriteHeader(204);
    co_return;
  });
  EXPECT_EQ(sink.Wire(),
            "HTTP/1.1 204 No Content\r\nX-Fixed: a\r\nX-Also: b\r\nX-Map: 1\r\n"
            "Date: <date>\r\n\r\n");
}

// The body is counted for Content-Length and then held back, so the head is the one a GET would
// get.
TEST(ResponseWriterTest, HeadRequestCarriesTheLengthButNoBody) {
  RecordingSink sink;
  Respond(sink, true, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.Write("12345");
    co_return;
  });
  EXPECT_EQ(sink.Wire(), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n\r\n");
}

// A 304 ends with its head, so the written text is dropped. Sent all the same, its bytes would be
// taken by the client for the start of the next response.
TEST(ResponseWriterTest, BodilessStatusesHaveNoLengthAndNoBody) {
  RecordingSink sink;
  Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("Last-Modified", "x");
    w.WriteHeader(304);
    w.Write("ignored");
    co_return;
  });
  EXPECT_EQ(sink.Wire(), "HTTP/1.1 304 Not Modified\r\nLast-Modified: x\r\nDate: <date>\r\n\r\n");
}

TEST(ResponseWriterTest, FileBodyCorksTheHeadOnlyWhenBytesFollow) {
  RecordingSink sink;
  Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("Content-Length", "0");
    w.WriteHeader(200);
    co_await w.SendFile(3, 0, 0);  // an empty file: a corked head would wait for a timer
  });
  ASSERT_FALSE(sink.pieces.empty());
  EXPECT_FALSE(sink.pieces.front().more);

  RecordingSink full;
  Respond(full, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("Content-Length", "10");
    w.WriteHeader(200);
    co_await w.SendFile(3, 0, 10);
  });
  ASSERT_EQ(full.pieces.size(), 2u);
  // `more` tells the sink that further bytes follow at once, so the head may wait to leave
  // together with them.
  EXPECT_TRUE(full.pieces.front().more);
  EXPECT_EQ(full.pieces.back().bytes, "<file 0+10>");
}

TEST(ResponseWriterTest, HeldBodyGoesWithTheHeadAndIsLetGoOnceHandedOver) {
  for (bool head_request : {false, true}) {
    for (bool socket_full : {false, true}) {
      SCOPED_TRACE(std::string(head_request ? "HEAD" : "GET") +
                   (socket_full ? ", socket full" : ""));
      RecordingSink sink;
      sink.socket_full = socket_full;
      auto owner = std::make_shared<const std::string>("hello world");
      bool keep = false;
      long owners_after_finish = 0;
      asio::io_context loop;
      // Spawned here and not through Respond, because the owners have to be counted after Finish
      // while the writer still exists; its destruction would let go of the body anyway and prove
      // nothing.
      asio::co_spawn(
          loop,
          [&]() -> http::Awaitable<void> {
            http::ResponseWriter w(sink, head_request, 11);
            w.SetContentLength(5);
            w.WriteHeader(200);
            // The view from offset 6 is "world", the 5 bytes announced above. The owner is passed
            // along because a view does not keep its bytes alive, and a send may have to wait for
            // the socket.
            w.SetHeldBody(std::string_view(*owner).substr(6), owner);
            keep = co_await w.Finish();
            owners_after_finish = owner.use_count();  // the writer is still alive here
          },
          asio::detached);
      // Runs until the coroutine has ended, so the locals it captured by reference are still alive
      // throughout and have their final values below.
      loop.run();
      EXPECT_TRUE(keep);
      EXPECT_EQ(sink.Wire(),
                std::string("HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n\r\n") +
                    (head_request ? "" : "world"));
      EXPECT_EQ(sink.pieces.size(), 1u);  // head and body in one send
      // Waiting for the socket is needed only when it could not take everything at once.
      EXPECT_EQ(sink.flushes, socket_full ? 1 : 0);
      // The one owner left is this test's own pointer.
      EXPECT_EQ(owners_after_finish, 1);  // the writer holds no file's bytes past the send
    }
  }
}

// Only 5 of the 10 announced bytes come. A client would take the start of the next response for
// the missing 5, so the connection cannot be used again.
TEST(ResponseWriterTest, ShortBodyAgainstAnnouncedLengthClosesTheConnection) {
  RecordingSink sink;
  bool keep = Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("Content-Length", "10");
    w.Write("short");
    co_return;
  });
  EXPECT_FALSE(keep);
}

// A length given directly frames the body as one set through the map does; the map's value,
// and an error reply's own body, take its place.
TEST(ResponseWriterTest, ContentLengthSetDirectlyFramesTheBody) {
  struct Case {
    const char* name;
    std::optional<std::string_view> map_length;
    bool error_reply;
    std::string expected;
  };
  // Each row starts from the direct length of 4. In the last, the reply's own body replaces it:
  // "fail" and the line feed added to it make 5.
  const Case cases[] = {
      {"direct", std::nullopt, false,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 4\r\n\r\n<file 0+4>"},
      {"the map's wins", "3", false,
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 3\r\n\r\n<file 0+3>"},
      {"an error reply's body", std::nullopt, true,
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 5\r\n\r\nfail\n"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    Respond(sink, false, 11, [&](http::ResponseWriter& w) -> http::Awaitable<void> {
      w.SetContentLength(4);
      if (c.map_length) w.header().Set("Content-Length", *c.map_length);
      if (c.error_reply) {
        http::ReplyWithError(w, "fail", 500);
        co_return;
      }
      w.WriteHeader(200);
      // Sends as many bytes as the length in force announces, so each row's framing is complete.
      co_await w.SendFile(3, 0, c.map_length ? 3 : 4);
    });
    EXPECT_EQ(sink.Wire(), c.expected) << c.name;
  }
}

// An HTTP/1.0 client expects the connection to close unless told otherwise, so keeping it has to
// be stated with "Connection: keep-alive"; the HTTP/1.1 responses above need no such field. A sink
// that wants to close wins over that. The status line says HTTP/1.1 in both cases.
TEST(ResponseWriterTest, ConnectionHeaderFollowsTheVersionAndTheSink) {
  RecordingSink closing;
  closing.close = true;
  EXPECT_FALSE(Respond(closing, false, 10, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.WriteHeader(204);
    co_return;
  }));
  EXPECT_EQ(closing.Wire(), "HTTP/1.1 204 No Content\r\nDate: <date>\r\nConnection: close\r\n\r\n");

  RecordingSink kept;
  EXPECT_TRUE(Respond(kept, false, 10, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    http::ReplyWithError(w, "nope", 400);
    co_return;
  }));
  EXPECT_EQ(kept.Wire(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 5\r\n"
            "Connection: keep-alive\r\n\r\nnope\n");
}

// CR and LF each turn into a space, which is why two stand before "Set-Cookie": the text stays
// part of the Location value and starts no field of its own. Unlike 204 and 304, a 301 without a
// body announces a length of 0.
TEST(ResponseWriterTest, HeaderValuesNeverBreakLines) {
  RecordingSink sink;
  Respond(sink, false, 11, [](http::ResponseWriter& w) -> http::Awaitable<void> {
    w.header().Set("Location", "/a\r\nSet-Cookie: x=1");
    w.WriteHeader(301);
    co_return;
  });
  EXPECT_EQ(sink.Wire(),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x=1\r\nDate: <date>\r\n"
            "Content-Length: 0\r\n\r\n");
}

}  // namespace
