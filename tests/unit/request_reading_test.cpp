// Reading a request from bytes as they arrive, without a socket: reading its head
// (request/head_parser.hpp) and taking its body through the framing
// (request/body_framing.hpp). Each input is fed in slices of every size, since a head or a
// chunk line may arrive split anywhere.
#include <gtest/gtest.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>

#include <boost/asio/buffer.hpp>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "http/request/body_framing.hpp"
#include "http/request/head_parser.hpp"
#include "http/request/request_bounds.hpp"

namespace http {
namespace {

// The bytes become readable only with commit; prepare just makes room. One memcpy is enough
// because a flat_buffer keeps its bytes contiguous. prepare may move them to new memory, so no
// pointer into the buffer may be kept across a call.
void Append(boost::beast::flat_buffer& buffer, std::string_view bytes) {
  auto space = buffer.prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

// What Admit saw of one head. The version, summary and rest are filled in for a whole head only
// and keep their defaults otherwise.
struct Admitted {
  HeadParser::Outcome outcome = HeadParser::Outcome::kNeedMore;
  unsigned status = 0;
  // Known for refused heads as well: the HTTP/2.0 row and the too large row expect it to be true,
  // since the answer to a HEAD request must go without a body even when it is an error.
  bool head_method = false;
  // Major and minor digit together: 11 for HTTP/1.1, 10 for HTTP/1.0. HTTP/1.7 is also reported as
  // 11.
  unsigned version = 0;
  std::string summary;  // of a whole head: method, target, the fields recorded, the framing
  std::string rest;     // what the buffer holds after the head
};

// Puts what was read into one line that a table row can state, such as "POST
// /p|host=x|content-length=5, 5|content-length=5|length 5". `headers` must be the object that
// `head` was filling, since the method and target are looked up in it.
std::string Summary(const HeadParser& head, const RequestHeaders& headers) {
  using Field = RequestHeaders::Field;
  std::string summary =
      std::string(headers.Text(head.method())) + " " + std::string(headers.Text(head.target()));
  // The fields come out in the order of this list, not in the order of arrival. A field sent on
  // several lines gives one entry per line, in the order ForEach visits them.
  for (Field field : {Field::host, Field::content_length, Field::transfer_encoding,
                      Field::connection, Field::accept}) {
    std::string name(boost::beast::http::to_string(field));
    // The library's spelling, such as "Host", is lowered for the expected strings. The cast to
    // unsigned char is needed because std::tolower is undefined for negative values other than
    // EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    headers.ForEach(
        field, [&](std::string_view value) { summary += "|" + name + "=" + std::string(value); });
  }
  // A body of neither kind adds nothing. That is how the "Content-Length: 0" row shows that there
  // is no body: its summary ends with the field itself and has no "|length 0".
  const BodyLength body = head.body_length();
  if (body.kind == BodyLength::Kind::kLength) summary += "|length " + std::to_string(body.length);
  if (body.kind == BodyLength::Kind::kChunked) summary += "|chunked";
  return summary;
}

// Feeds `input` `slice` bytes at a time until the parser decides or the input ends.
Admitted Admit(std::string_view input, std::size_t slice) {
  // These three live through all the rounds: the parser goes on from where the last slice left it,
  // so it has to see the same buffer and headers each time.
  RequestHeaders headers;
  HeadParser head;
  boost::beast::flat_buffer buffer;
  Admitted admitted;
  for (std::size_t fed = 0; fed < input.size();) {
    const std::size_t n = std::min(slice, input.size() - fed);
    Append(buffer, input.substr(fed, n));
    // Advanced before the parser is asked, so that on a decision substr(fed) is exactly the input
    // not yet handed over.
    fed += n;
    admitted.outcome = head.Take(buffer, headers);
    admitted.head_method = head.head_method();
    if (admitted.outcome != HeadParser::Outcome::kNeedMore) {
      // Makes the buffer's end independent of the slice size. Fed a byte at a time, a head is
      // whole before any of the following "NEXT" has been appended; without this, `rest` would be
      // empty in that case and "NEXT" in others.
      Append(buffer, input.substr(fed));
      break;
    }
  }
  admitted.status = head.status();
  if (admitted.outcome == HeadParser::Outcome::kWhole) {
    admitted.version = head.version();
    admitted.summary = Summary(head, headers);
    admitted.rest.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
  }
  return admitted;
}

TEST(RequestReadingTest, HeadsAreReadOrRefusedWhereverTheyAreSplit) {
  using Outcome = HeadParser::Outcome;
  // The value alone is as long as a whole head may be, so with the name and the request line the
  // head is over the limit and is refused with 431.
  const std::string huge_field = "X-Big: " + std::string(kMaxHeadBytes, 'a') + "\r\n";
  const std::string post = "POST /p HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    const char* name;
    std::string input;
    Outcome outcome;
    // Read according to the outcome: the version of a whole head, the status of a refused one. It
    // is not compared for kNeedMore.
    unsigned status_or_version;
    bool head_method = false;
    // Left empty, it is not compared, as in the HTTP/1.7 row, which is about the version alone.
    std::string summary = {};  // of a whole head
  };
  // Some rows stand at an edge. Bare line feeds are passed over before the request line but
  // refused once it has begun. 18446744073709551616 is 2 to the power of 64, one more than 64 bits
  // can hold. Repeated lengths are accepted when all are equal, so "5, 5" and then "5" give 5,
  // while "2,,2" is refused for its empty member.
  const Case cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kWhole, 11, false, "GET /|host=x"},
      {"empty lines first", "\r\n\n\r\nGET / HTTP/1.0\r\n\r\n", Outcome::kWhole, 10, false,
       "GET /"},
      {"a higher minor version is 1.1", "GET / HTTP/1.7\r\nHost: x\r\n\r\n", Outcome::kWhole, 11},
      {"values lose the whitespace around them, names their case, unknown names are dropped",
       "HEAD /a?b HTTP/1.1\r\nhOST:x\r\nX-Unknown: 1\r\nAccept: \t text/html ; q=1 \t\r\n"
       "Accept:\r\n\r\n",
       Outcome::kWhole, 11, true, "HEAD /a?b|host=x|accept=text/html ; q=1|accept="},
      {"obs-text in a value and a target", "GET /\xc3\xa9 HTTP/1.1\r\nHost: \xff\r\n\r\n",
       Outcome::kWhole, 11, false, "GET /\xc3\xa9|host=\xff"},
      {"equal lengths are one length", post + "Content-Length: 5, 5\r\nContent-Length: 5\r\n\r\n",
       Outcome::kWhole, 11, false, "POST /p|host=x|content-length=5, 5|content-length=5|length 5"},
      {"a length of 0 is no body", post + "Content-Length: 0\r\n\r\n", Outcome::kWhole, 11, false,
       "POST /p|host=x|content-length=0"},
      {"chunked last", post + "Transfer-Encoding: gzip, Chunked\r\n\r\n", Outcome::kWhole, 11,
       false, "POST /p|host=x|transfer-encoding=gzip, Chunked|chunked"},
      {"a connection list", "GET / HTTP/1.1\r\nConnection: ,keep-alive , close,\r\n\r\n",
       Outcome::kWhole, 11, false, "GET /|connection=,keep-alive , close,"},
      {"a higher major version", "HEAD / HTTP/2.0\r\nHost: x\r\n\r\n", Outcome::kRefused, 505,
       true},
      {"an old version", "GET / HTTP/0.9\r\n\r\n", Outcome::kRefused, 400},
      {"bytes after the version", "GET / HTTP/1.1 x\r\n\r\n", Outcome::kRefused, 400},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", Outcome::kRefused, 400},
      {"a space in the target", "GET /a b HTTP/1.1\r\n\r\n", Outcome::kRefused, 400},
      {"DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", Outcome::kRefused, 400},
      {"a bare LF ends the request line", "GET / HTTP/1.1\nHost: x\r\n\r\n", Outcome::kRefused,
       400},
      {"a bare LF ends a field", "GET / HTTP/1.1\r\nHost: x\n\r\n", Outcome::kRefused, 400},
      {"a bare CR in a value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", Outcome::kRefused, 400},
      {"a control byte in a value", "GET / HTTP/1.1\r\nX: a\x01\r\n\r\n", Outcome::kRefused, 400},
      {"a bare CR ends the head", "GET / HTTP/1.1\r\nHost: x\r\n\rX\r\n\r\n", Outcome::kRefused,
       400},
      {"obsolete line folding", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n",
       Outcome::kRefused, 400},
      {"folding as the first field", "GET / HTTP/1.1\r\n\tX: 1\r\n\r\n", Outcome::kRefused, 400},
      {"malformed", "GET / HTTP/1.1\r\nno colon\r\n\r\n", Outcome::kRefused, 400},
      {"an empty name", "GET / HTTP/1.1\r\n: v\r\n\r\n", Outcome::kRefused, 400},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", Outcome::kRefused, 400},
      {"conflicting lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n",
       Outcome::kRefused, 400},
      {"an empty length in a list", post + "Content-Length: 2,,2\r\n\r\n", Outcome::kRefused, 400},
      {"an empty length", post + "Content-Length:\r\n\r\n", Outcome::kRefused, 400},
      {"a length past 64 bits", post + "Content-Length: 18446744073709551616\r\n\r\n",
       Outcome::kRefused, 400},
      {"a length after chunked", post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n",
       Outcome::kRefused, 400},
      {"a coding after a length", post + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       Outcome::kRefused, 400},
      {"a coding after chunked",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: x\r\n\r\n", Outcome::kRefused, 400},
      {"a malformed connection list", "GET / HTTP/1.1\r\nConnection: keep alive\r\n\r\n",
       Outcome::kRefused, 400},
      {"too large", "HEAD / HTTP/1.1\r\n" + huge_field + "\r\n", Outcome::kRefused, 431, true},
      {"not whole yet", "GET / HTTP/1.1\r\nHost: x\r\n", Outcome::kNeedMore, 0},
  };
  for (const Case& c : cases) {
    // One byte at a time splits the head at every place, seven splits it inside names and line
    // ends, and the input's own size delivers the head in one piece, with "NEXT" added only
    // afterwards.
    for (std::size_t slice : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      if (c.input.size() > 100000 && slice != c.input.size()) continue;  // one split is enough
      // The bytes after a head are the next request's: the parser leaves them.
      const Admitted admitted = Admit(c.input + "NEXT", slice);
      SCOPED_TRACE(std::string(c.name) + " in slices of " + std::to_string(slice));
      // "not whole yet" stays undecided even with "NEXT" after it, because those four bytes only
      // begin another field line that has no end.
      EXPECT_EQ(admitted.outcome, c.outcome);
      EXPECT_EQ(admitted.head_method, c.head_method);
      if (c.outcome == Outcome::kWhole) {
        EXPECT_EQ(admitted.version, c.status_or_version);
        if (!c.summary.empty()) {
          EXPECT_EQ(admitted.summary, c.summary);
        }
        EXPECT_EQ(admitted.rest, "NEXT");
      } else if (c.outcome == Outcome::kRefused) {
        EXPECT_EQ(admitted.status, c.status_or_version);
      }
    }
  }
}

// A head that arrives a byte at a time is searched for its line ends once, not once per byte:
// a slow client cannot make a long line cost the square of its length.
TEST(RequestReadingTest, ALongLineArrivingSlowlyIsScannedOnce) {
  RequestHeaders headers;
  HeadParser head;
  boost::beast::flat_buffer buffer;
  // Leaves 100 bytes below the limit. "GET /" and the ending appended after the loop take 27 of
  // them, so the finished head still fits and is not refused for its size.
  const std::string line = "GET /" + std::string(kMaxHeadBytes - 100, 'a');
  for (char c : line) {
    Append(buffer, std::string_view(&c, 1));
    // ASSERT ends the test at the first wrong answer, where EXPECT could report one failure for
    // each remaining byte. The repeated scanning named above would show in the running time, about
    // n²/2 bytes looked at for a line of n bytes.
    ASSERT_EQ(head.Take(buffer, headers), HeadParser::Outcome::kNeedMore);
  }
  Append(buffer, " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.Take(buffer, headers), HeadParser::Outcome::kWhole);
  // Dropping the four characters of "GET " leaves the target, which must have come through
  // complete although it was gathered over thousands of calls.
  EXPECT_EQ(headers.Text(head.target()), line.substr(4));
}

// The body of a request whose head is `head`, fed `slice` bytes at a time; nullopt when the
// framing broke.
std::optional<std::string> Body(std::string_view head, std::string_view body, std::size_t slice) {
  RequestHeaders headers;
  boost::beast::flat_buffer buffer;
  Append(buffer, head);
  HeadParser parser;
  // Taking the head also removes it from the buffer, so the framing finds the first byte of the
  // body at the front.
  EXPECT_EQ(parser.Take(buffer, headers), HeadParser::Outcome::kWhole);
  BodyFraming framing;
  // The framing must know the kind and length of the body before done() or Take() is asked; a
  // request without a body is done at once and the loop never runs.
  framing.Start(parser.body_length());
  std::string got;
  // Smaller than the test bodies on purpose: the 11 bytes of "hello world" need at least three
  // takes, so the framing has to keep its place between calls.
  char out[5];
  std::size_t fed = 0;
  // Takes until the framing asks for more and only then feeds another slice, so bytes already in
  // the buffer are used up first. A body that stops early ends the loop, and what was taken so far
  // is returned.
  while (!framing.done()) {
    const BodyTake taken = framing.Take(buffer, boost::asio::buffer(out));
    if (taken.outcome == BodyTake::Outcome::kBroken) return std::nullopt;
    if (taken.outcome == BodyTake::Outcome::kTaken) {
      got.append(out, taken.got);
      continue;
    }
    if (fed == body.size()) break;  // the client stopped sending
    const std::size_t n = std::min(slice, body.size() - fed);
    Append(buffer, body.substr(fed, n));
    fed += n;
  }
  return got;
}

TEST(RequestReadingTest, BodiesAreTakenThroughTheirFraming) {
  constexpr std::string_view kChunked =
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Has no line end and is two bytes longer than kMaxChunkFramingBytes, so the framing must give
  // up on the line instead of asking for more bytes for ever.
  const std::string endless_extension = "5;" + std::string(kMaxChunkFramingBytes, 'e');
  struct Case {
    const char* name;
    std::string_view head;
    std::string body;
    // nullopt stands for broken framing, which differs from an empty string, the result for a
    // request without a body.
    std::optional<std::string> expected;
  };
  // In the "chunked" row, "5;ext=1" announces five bytes and its extension is ignored, "6"
  // announces " world" with its leading space, and "0" ends the body. The trailer field after it
  // is read but is not part of the result.
  const Case cases[] = {
      {"by length, the next request after it left alone",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n", "hello worldGET / HTTP/1.1",
       "hello world"},
      {"none", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "GET / HTTP/1.1", ""},
      {"chunked", kChunked, "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: t\r\n\r\n",
       "hello world"},
      {"a bare line feed in a chunk line", kChunked, "5\nhello\r\n0\r\n\r\n", std::nullopt},
      {"a chunk size that is not hexadecimal", kChunked, "zz\r\nhello\r\n0\r\n\r\n", std::nullopt},
      {"a chunk line that never ends", kChunked, endless_extension, std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t slice : {std::size_t{1}, std::size_t{3}, c.body.size()}) {
      // Bodies over 1000 bytes skip the small slices, which would only repeat the same step many
      // times.
      if (c.body.size() > 1000 && slice < 1000) continue;
      EXPECT_EQ(Body(c.head, c.body, slice), c.expected) << c.name << " in slices of " << slice;
    }
  }
}

}  // namespace
}  // namespace http
