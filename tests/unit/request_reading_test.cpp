// Reading a request from bytes as they arrive, without a socket: admitting its head
// (request/head_admission.hpp) and taking its body through the framing
// (request/body_framing.hpp). Each input is fed in slices of every size, since a head or a
// chunk line may arrive split anywhere.
#include <gtest/gtest.h>
#include <boost/beast/core/flat_buffer.hpp>

#include <boost/asio/buffer.hpp>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "http/request/body_framing.hpp"
#include "http/request/head_admission.hpp"
#include "http/request/request_bounds.hpp"

namespace http {
namespace {

void Append(boost::beast::flat_buffer& buffer, std::string_view bytes) {
  auto space = buffer.prepare(bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

struct Admitted {
  HeadAdmission::Outcome outcome = HeadAdmission::Outcome::kNeedMore;
  unsigned status = 0;
  bool head_method = false;
  unsigned version = 0;
};

// Feeds `input` `slice` bytes at a time until the admission decides or the input ends.
Admitted Admit(std::string_view input, std::size_t slice) {
  RequestHeaders headers;
  RequestParser parser(headers);
  HeadAdmission admission;
  boost::beast::flat_buffer buffer;
  Admitted admitted;
  for (std::size_t fed = 0; fed < input.size();) {
    const std::size_t n = std::min(slice, input.size() - fed);
    Append(buffer, input.substr(fed, n));
    fed += n;
    admitted.outcome = admission.Take(buffer, parser);
    admitted.head_method = admission.head_method();
    if (admitted.outcome != HeadAdmission::Outcome::kNeedMore) break;
  }
  admitted.status = admission.status();
  if (admitted.outcome == HeadAdmission::Outcome::kWhole) admitted.version = parser.version();
  return admitted;
}

TEST(RequestReadingTest, HeadsAreAdmittedOrRefusedWhereverTheyAreSplit) {
  using Outcome = HeadAdmission::Outcome;
  const std::string huge_field = "X-Big: " + std::string(kMaxHeadBytes, 'a') + "\r\n";
  struct Case {
    const char* name;
    std::string input;
    Outcome outcome;
    unsigned status_or_version;
    bool head_method;
  };
  const Case cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::kWhole, 11, false},
      {"empty lines first", "\r\n\n\r\nGET / HTTP/1.0\r\n\r\n", Outcome::kWhole, 10, false},
      {"a higher minor version is 1.1", "GET / HTTP/1.7\r\nHost: x\r\n\r\n", Outcome::kWhole, 11,
       false},
      {"a higher major version", "HEAD / HTTP/2.0\r\nHost: x\r\n\r\n", Outcome::kRefused, 505,
       true},
      {"obsolete line folding", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n",
       Outcome::kRefused, 400, false},
      {"malformed", "GET / HTTP/1.1\r\nno colon\r\n\r\n", Outcome::kRefused, 400, false},
      {"too large", "HEAD / HTTP/1.1\r\n" + huge_field + "\r\n", Outcome::kRefused, 431, true},
      {"not whole yet", "GET / HTTP/1.1\r\nHost: x\r\n", Outcome::kNeedMore, 0, false},
  };
  for (const Case& c : cases) {
    for (std::size_t slice : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      if (c.input.size() > 100000 && slice != c.input.size()) continue;  // one split is enough
      const Admitted admitted = Admit(c.input, slice);
      EXPECT_EQ(admitted.outcome, c.outcome) << c.name << " in slices of " << slice;
      EXPECT_EQ(admitted.head_method, c.head_method) << c.name << " in slices of " << slice;
      if (c.outcome == Outcome::kWhole) {
        EXPECT_EQ(admitted.version, c.status_or_version) << c.name << " in slices of " << slice;
      } else if (c.outcome == Outcome::kRefused) {
        EXPECT_EQ(admitted.status, c.status_or_version) << c.name << " in slices of " << slice;
      }
    }
  }
}

// The body of a request whose head is `head`, fed `slice` bytes at a time; nullopt when the
// framing broke.
std::optional<std::string> Body(std::string_view head, std::string_view body, std::size_t slice) {
  RequestHeaders headers;
  RequestParser parser(headers);
  parser.body_limit(boost::none);
  boost::beast::flat_buffer buffer;
  Append(buffer, head);
  HeadAdmission admission;
  EXPECT_EQ(admission.Take(buffer, parser), HeadAdmission::Outcome::kWhole);
  std::string got;
  char out[5];
  std::size_t fed = 0;
  while (!parser.is_done()) {
    const BodyTake taken = TakeBody(buffer, parser, boost::asio::buffer(out));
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
  const std::string endless_extension = "5;" + std::string(kMaxChunkFramingBytes, 'e');
  struct Case {
    const char* name;
    std::string_view head;
    std::string body;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"by length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n", "hello world",
       "hello world"},
      {"chunked", kChunked, "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: t\r\n\r\n",
       "hello world"},
      {"a bare line feed in a chunk line", kChunked, "5\nhello\r\n0\r\n\r\n", std::nullopt},
      {"a chunk size that is not hexadecimal", kChunked, "zz\r\nhello\r\n0\r\n\r\n", std::nullopt},
      {"a chunk line that never ends", kChunked, endless_extension, std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::size_t slice : {std::size_t{1}, std::size_t{3}, c.body.size()}) {
      if (c.body.size() > 1000 && slice < 1000) continue;
      EXPECT_EQ(Body(c.head, c.body, slice), c.expected) << c.name << " in slices of " << slice;
    }
  }
}

}  // namespace
}  // namespace http
