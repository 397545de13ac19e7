#pragma once
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>

#include "http/request/request_parser.hpp"

namespace http {

// Admits one request head as its bytes arrive: skips the empty lines before it, checks the
// version in its request line before the parser sees it, feeds the parser within the head
// limit (request_bounds.hpp) and refuses obsolete line folding. The connection reads, this
// decides.
class HeadAdmission {
 public:
  enum class Outcome {
    kNeedMore,  // the head is not whole yet: read more and call Take again
    kWhole,     // the parser holds the whole head
    kRefused,   // refuse the request with status()
  };

  // Takes what it can of `buffer` into `parser` (whose head this is), consuming it.
  Outcome Take(boost::beast::flat_buffer& buffer, RequestParser& parser);

  // The status a refused head is answered with.
  unsigned status() const { return status_; }
  // Whether the request line asks for HEAD; known as soon as the line has arrived, so that
  // a refusal of a head that is never whole has no body either.
  bool head_method() const { return head_method_; }

 private:
  Outcome Refuse(unsigned status) {
    status_ = status;
    return Outcome::kRefused;
  }

  std::size_t head_bytes_ = 0;  // of this head, consumed so far
  unsigned status_ = 0;
  bool start_line_checked_ = false;
  bool head_method_ = false;
  bool folded_ = false;
  bool after_line_break_ = false;
};

}  // namespace http
