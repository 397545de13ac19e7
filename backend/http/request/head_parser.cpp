#include "http/request/head_parser.hpp"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cstring>

#include "http/request/head_checks.hpp"
#include "http/request/request_bounds.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

namespace beast = boost::beast;
using Field = beast::http::field;

// RFC 9110 5.6.2: the bytes of a token, such as a method or a field name.
[[gnu::always_inline]] inline std::size_t TokenSpan(std::string_view text) {
  auto is_token = [&](std::size_t i) { return kTokenChars[static_cast<unsigned char>(text[i])]; };
  std::size_t n = 0;
  // Four at a time: one branch for most of a field name.
  while (n + 4 <= text.size() &&
         (is_token(n) & is_token(n + 1) & is_token(n + 2) & is_token(n + 3))) {
    n += 4;
  }
  while (n < text.size() && is_token(n)) ++n;
  return n;
}

// The length of the run at the front of `text` of bytes no lower than `lowest`, DEL
// excepted: RFC 9112 3.2 target bytes (lowest '!': no control, no space) and RFC 9110 5.5
// field-value bytes (lowest ' ', HTAB allowed too; obs-text is allowed in both). Field values
// are most of a head, so eight bytes are tested at a time while none is in doubt.
[[gnu::always_inline]] inline std::size_t TextSpan(std::string_view text, unsigned char lowest) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t n = 0;
  for (; n + 8 <= text.size(); n += 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, text.data() + n, 8);
    const std::uint64_t del = bytes ^ (kOnes * 0x7f);
    // A high bit is set for some byte lower than `lowest` or equal to DEL, and only then.
    if ((((bytes - kOnes * lowest) & ~bytes) | ((del - kOnes) & ~del)) & kHighs) break;
  }
  for (; n < text.size(); ++n) {
    const auto byte = static_cast<unsigned char>(text[n]);
    if ((byte < lowest && !(byte == '\t' && lowest == ' ')) || byte == 0x7f) break;
  }
  return n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// 1*DIGIT without overflow.
bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

HeadParser::Outcome HeadParser::Take(beast::flat_buffer& buffer, RequestHeaders& headers) {
  std::string_view input(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (!request_line_read_) {
    // RFC 9112 2.2: empty lines before a request line are ignored, within the head limit.
    const std::size_t blank = std::min(LeadingLineBreaks(input), kMaxHeadBytes - head_bytes_);
    buffer.consume(blank);
    head_bytes_ += blank;
    input.remove_prefix(blank);
    scanned_ = scanned_ > blank ? scanned_ - blank : 0;
  }
  const std::uint32_t base = headers.End();
  std::size_t line_start = 0;
  for (;;) {
    const std::size_t from = std::max(line_start, scanned_);
    const void* found = std::memchr(input.data() + from, '\n', input.size() - from);
    if (found == nullptr) break;
    const std::size_t line_feed = static_cast<const char*>(found) - input.data();
    if (head_bytes_ + line_feed + 1 > kMaxHeadBytes) return Refuse(431);
    std::string_view line = input.substr(line_start, line_feed - line_start);
    if (!request_line_read_) head_method_ = line.starts_with("HEAD ");
    if (line.empty() || line.back() != '\r') return Refuse(400);  // lines end with CRLF
    line.remove_suffix(1);
    const auto offset = static_cast<std::uint32_t>(base + line_start);
    line_start = line_feed + 1;
    if (!request_line_read_) {
      if (unsigned status = ReadRequestLine(line, offset)) return Refuse(status);
    } else if (line.empty()) {
      whole_ = true;
      break;
    } else if (unsigned status = ReadField(line, offset, headers)) {
      return Refuse(status);
    }
  }
  headers.Append(input.substr(0, line_start));
  buffer.consume(line_start);
  head_bytes_ += line_start;
  if (whole_) return Outcome::kWhole;
  scanned_ = input.size() - line_start;  // the start of a line whose end has not arrived
  if (head_bytes_ + scanned_ >= kMaxHeadBytes) return Refuse(431);
  return Outcome::kNeedMore;
}

// request-line = method SP request-target SP HTTP-version
unsigned HeadParser::ReadRequestLine(std::string_view line, std::uint32_t offset) {
  request_line_read_ = true;
  // The version is read from the line's end, so a higher minor version is rewritten to 1
  // in place before the line is parsed (see AdmitVersion).
  if (unsigned status = AdmitVersion(const_cast<char*>(line.data()), line.size())) return status;
  const std::size_t method_end = TokenSpan(line);
  if (method_end == 0 || method_end == line.size() || line[method_end] != ' ') return 400;
  const std::string_view rest = line.substr(method_end + 1);
  const std::size_t target_end = TextSpan(rest, '!');
  if (target_end == 0 || target_end == rest.size() || rest[target_end] != ' ') return 400;
  const std::string_view version = rest.substr(target_end + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return 400;
  version_ = version.back() == '1' ? 11 : 10;
  method_ = {offset, static_cast<std::uint32_t>(method_end)};
  target_ = {static_cast<std::uint32_t>(offset + method_end + 1),
             static_cast<std::uint32_t>(target_end)};
  return 0;
}

// field-line = field-name ":" OWS field-value OWS
unsigned HeadParser::ReadField(std::string_view line, std::uint32_t offset,
                               RequestHeaders& headers) {
  const std::size_t name_end = TokenSpan(line);
  // A line that starts with whitespace is obsolete line folding, or a name with none.
  if (name_end == 0 || name_end == line.size() || line[name_end] != ':') return 400;
  std::size_t value_start = name_end + 1;
  while (value_start < line.size() && IsOws(line[value_start])) ++value_start;
  const std::string_view value = TrimOws(line.substr(value_start));
  if (TextSpan(line.substr(value_start), ' ') != line.size() - value_start) return 400;

  const Field known = beast::http::string_to_field(line.substr(0, name_end));
  unsigned status = 0;
  if (known == Field::content_length) {
    status = NoteContentLength(value);
  } else if (known == Field::transfer_encoding) {
    status = NoteTransferEncoding(value);
  } else if (known == Field::connection || known == Field::proxy_connection) {
    status = beast::http::validate_list(beast::http::opt_token_list{value}) ? 0 : 400;
  }
  // Names the field table does not list are never looked up: not recorded.
  if (status == 0 && known != Field::unknown) {
    headers.Add(known, {static_cast<std::uint32_t>(offset + value_start),
                        static_cast<std::uint32_t>(value.size())});
  }
  return status;
}

// RFC 9112 6.3: a list of equal lengths is one length; any other list, or a length that
// differs from an earlier one, leaves the body's end in doubt.
unsigned HeadParser::NoteContentLength(std::string_view value) {
  if (chunked_) return 400;
  std::uint64_t length = 0;
  if (!has_content_length_ && ParseDecimal(value, length)) {  // the usual one: a number
    content_length_ = length;
    has_content_length_ = true;
    return 0;
  }
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    if (!ParseDecimal(TrimOws(value.substr(start, comma - start)), length)) return 400;
    if (has_content_length_ && length != content_length_) return 400;
    content_length_ = length;
    has_content_length_ = true;
    start = comma + 1;
  }
  return 0;
}

// RFC 9112 6.1: chunked, when present, is the final coding and is applied once. Whether
// the codings are ones this server decodes is decided with the other framing fields
// (request_framing.hpp).
unsigned HeadParser::NoteTransferEncoding(std::string_view value) {
  if (chunked_ || has_content_length_) return 400;
  std::string_view last;
  for (std::string_view coding : beast::http::token_list{value}) last = coding;
  chunked_ = EqualsIgnoreCase(last, "chunked");
  return 0;
}

BodyLength HeadParser::body_length() const {
  if (chunked_) return {BodyLength::Kind::kChunked};
  if (has_content_length_ && content_length_ != 0) {
    return {BodyLength::Kind::kLength, content_length_};
  }
  return {};
}

}  // namespace http
