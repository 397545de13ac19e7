#pragma once
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/request/request_headers.hpp"

namespace http {

// How the body of a request is framed, as its head says (RFC 9112 6.3).
struct BodyLength {
  enum class Kind : std::uint8_t {
    kNone,     // no body: no Content-Length, or one of 0
    kLength,   // `length` bytes, by Content-Length
    kChunked,  // chunked transfer coding
  };
  Kind kind = Kind::kNone;
  std::uint64_t length = 0;
};

// Reads one request head as its bytes arrive (RFC 9112 2-5): skips the empty lines before
// it, checks each line once it is whole, and copies the lines into the request's
// RequestHeaders. It refuses, with the status to answer:
// - 400 for a line not ended by CRLF, a byte a request line or field may not hold, a
//   malformed request line or field, obsolete line folding (5.2: intermediaries disagree on
//   what a folded field means), a malformed or conflicting Content-Length, a
//   Transfer-Encoding after chunked or beside a Content-Length, a malformed Connection list;
// - 431 for a head larger than kMaxHeadBytes (request_bounds.hpp);
// - 505 for a major version other than 1 (RFC 9110 2.5; a higher minor version is read as
//   HTTP/1.1).
// Written here rather than taken from Beast: every request pays for its head, and Beast's
// parser (byte by byte, with folding and the checks above made beside it) cost a POST of three
// fields some 900 instructions more, an eighth of the whole request; Debian packages no
// faster HTTP/1 parser. Bodies are framed by BodyFraming (body_framing.hpp).
class HeadParser {
 public:
  enum class Outcome {
    kNeedMore,  // the head is not whole yet: read more and call Take again
    kWhole,     // the head is read; `buffer` starts after it
    kRefused,   // refuse the request with status()
  };

  // Takes what it can of `buffer` into `headers`, consuming it. `headers` is this head's
  // from the first call; a new head starts with a new HeadParser and cleared headers.
  Outcome Take(boost::beast::flat_buffer& buffer, RequestHeaders& headers);

  // The status a refused head is answered with.
  unsigned status() const { return status_; }
  // Whether the request line asks for HEAD; known as soon as the line has arrived, so that
  // a refusal of a head that is never whole has no body either.
  bool head_method() const { return head_method_; }
  // Whether the head has been read whole.
  bool whole() const { return whole_; }

  // Of a whole head:
  RequestHeaders::Span method() const { return method_; }
  RequestHeaders::Span target() const { return target_; }
  unsigned version() const { return version_; }  // 10 or 11
  BodyLength body_length() const;

 private:
  Outcome Refuse(unsigned status) {
    status_ = status;
    return Outcome::kRefused;
  }
  // `line` lies at `offset` of the arena once appended; without its CRLF. 0 or a status.
  unsigned ReadRequestLine(std::string_view line, std::uint32_t offset);
  unsigned ReadField(std::string_view line, std::uint32_t offset, RequestHeaders& headers);
  // The fields that frame the body, checked as they arrive.
  unsigned NoteContentLength(std::string_view value);
  unsigned NoteTransferEncoding(std::string_view value);

  std::size_t head_bytes_ = 0;  // of this head, consumed so far
  std::size_t scanned_ = 0;     // bytes at the front of the buffer known to hold no LF
  RequestHeaders::Span method_, target_;
  std::uint64_t content_length_ = 0;
  unsigned status_ = 0;
  unsigned version_ = 11;
  bool request_line_read_ = false;
  bool head_method_ = false;
  bool whole_ = false;
  bool has_content_length_ = false;
  bool chunked_ = false;
};

}  // namespace http
