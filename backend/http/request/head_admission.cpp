/*
 * Moves one request head from the connection's buffer into the parser, keeping what must survive
 * between reads: the bytes used, whether the start line was checked and whether folding was seen.
 * Each call strips blank lines before the head, checks the start line once its LF is there, then
 * parses. An object serves a single head, as nothing here resets its fields.
 */
#include "http/request/head_admission.hpp"

#include <algorithm>
#include <string_view>

#include "http/request/head_checks.hpp"
#include "http/request/request_bounds.hpp"

namespace http {

namespace beast = boost::beast;

HeadAdmission::Outcome HeadAdmission::Take(beast::flat_buffer& buffer, RequestParser& parser) {
  if (buffer.size() != 0) {
    std::string_view input(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (!parser.got_some()) {
      std::size_t blank = std::min(LeadingLineBreaks(input), kMaxHeadBytes - head_bytes_);
      buffer.consume(blank);
      head_bytes_ += blank;
      input.remove_prefix(blank);
    }
    // The parser takes a head only once it is whole, so the start line is still first.
    if (std::size_t end = input.find('\n'); !start_line_checked_ && end != input.npos) {
      start_line_checked_ = true;
      // Set before the version check, so head_method() already holds when that check refuses the
      // request.
      head_method_ = input.starts_with("HEAD ");
      // The view points into the buffer itself, so a version rewritten here is what the parser
      // reads below.
      if (unsigned status = AdmitVersion(const_cast<char*>(input.data()), end)) {
        return Refuse(status);
      }
    }
    // A lone CR may be the first half of an empty line, so it waits in the buffer for the next
    // byte.
    if (!input.empty() && input != "\r") {
      // The parser checks its limit per call; the head may arrive over many calls.
      parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes - head_bytes_));
      beast::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
      folded_ = folded_ || HasObsoleteLineFolding(input.substr(0, used), after_line_break_);
      if (used != 0) after_line_break_ = input[used - 1] == '\n';
      head_bytes_ += used;
      buffer.consume(used);
      // Folding seen in an earlier call still refuses the head here, once it is whole.
      if (!ec && parser.is_header_done()) return folded_ ? Refuse(400) : Outcome::kWhole;
      if (ec && ec != beast::http::error::need_more) {
        return Refuse(ec == beast::http::error::header_limit ? 431 : 400);
      }
    }
    // Skipped blank lines count too, so an endless run of them ends in 431.
    if (head_bytes_ >= kMaxHeadBytes) return Refuse(431);
  }
  return Outcome::kNeedMore;
}

}  // namespace http
