// Byte ranges (RFC 9110 section 14): reading a Range header, and the range step that turns
// the ranges it asks for into a 206 answer of one part or of several, or a 416.
//
// Several ranges go out as one multipart/byteranges body (RFC 9110 14.6, RFC 2046 5.1). Each
// part names its range and repeats the representation's type; a boundary that the head
// announces (B below: 16 random hexadecimal digits, drawn per response) frames the parts.
// Bytes 0-1 and 34-35 of a 36-byte text file, line breaks shown as CRLF:
//
//   HTTP/1.1 206 Partial Content CRLF
//   Content-Type: multipart/byteranges; boundary=B CRLF
//   Content-Length: 216 CRLF                          every byte after the head
//   CRLF
//   --B CRLF                                         -+
//   Content-Type: text/plain; charset=utf-8 CRLF      |  part head, written from memory
//   Content-Range: bytes 0-1/36 CRLF                  |
//   CRLF                                             -+
//   01                                                   part body, sent from the file
//   CRLF --B CRLF                                    -+  next part head: the CRLF before
//   Content-Type: text/plain; charset=utf-8 CRLF      |  a delimiter belongs to it, not
//   Content-Range: bytes 34-35/36 CRLF                |  to the part it follows
//   CRLF                                             -+  (RFC 2046 5.1.1)
//   yz
//   CRLF --B-- CRLF                                      closing delimiter
#include "http/files/answer/byte_ranges.hpp"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>

#include "http/syntax/field_syntax.hpp"

#include "http/files/file_bounds.hpp"

namespace http {
namespace {

constexpr std::uint64_t kMaxValue = std::numeric_limits<std::uint64_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Value of a non-empty digit string, saturating at the largest uint64.
std::uint64_t ToSaturatedNumber(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMaxValue - digit) / 10) return kMaxValue;
    value = value * 10 + digit;
  }
  return value;
}

// Exact numeric comparison of digit strings of any length, so that "first > last" is judged
// correctly even where both saturate.
bool GreaterThan(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() > b.size();
  return a > b;
}

enum class ElementStatus { kInvalid, kUnsatisfiable, kSatisfiable, kWholeRepresentation };

// One range element: "first-last", "first-" or "-suffix".
ElementStatus EvaluateRangeElement(std::string_view element, std::uint64_t size, ByteRange& range) {
  const std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return ElementStatus::kInvalid;
  const std::string_view first = element.substr(0, dash);
  const std::string_view last = element.substr(dash + 1);

  if (first.empty()) {
    if (!AllDigits(last)) return ElementStatus::kInvalid;
    const std::uint64_t suffix = ToSaturatedNumber(last);
    if (suffix == 0) return ElementStatus::kUnsatisfiable;
    // RFC 9110 14.1.2: a suffix range is the one satisfiable form on an empty
    // representation; it selects the whole (empty) representation.
    if (size == 0) return ElementStatus::kWholeRepresentation;
    range.length = std::min(suffix, size);
    range.first = size - range.length;
    return ElementStatus::kSatisfiable;
  }

  if (!AllDigits(first) || (!last.empty() && !AllDigits(last))) return ElementStatus::kInvalid;
  if (!last.empty() && GreaterThan(first, last)) return ElementStatus::kInvalid;
  const std::uint64_t first_pos = ToSaturatedNumber(first);
  if (first_pos >= size) return ElementStatus::kUnsatisfiable;
  const std::uint64_t last_pos =
      last.empty() ? size - 1 : std::min(ToSaturatedNumber(last), size - 1);
  range.first = first_pos;
  range.length = last_pos - first_pos + 1;
  return ElementStatus::kSatisfiable;
}

}  // namespace

RangeRequest EvaluateRange(std::string_view header_value, std::uint64_t size) {
  RangeRequest result;
  const std::string_view value = TrimOws(header_value);
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos || !EqualsIgnoreCase(value.substr(0, equals), "bytes")) {
    return result;  // a unit we do not serve: the Range header is ignored
  }

  std::string_view set = value.substr(equals + 1);
  const std::size_t listed = static_cast<std::size_t>(std::count(set.begin(), set.end(), ',')) + 1;
  result.ranges.reserve(std::min(listed, kMaxRanges));

  std::size_t elements = 0;
  std::size_t satisfiable = 0;
  std::uint64_t total_length = 0;
  bool amplifies = false;
  bool whole = false;
  while (true) {
    const std::size_t comma = set.find(',');
    const std::string_view element = TrimOws(set.substr(0, comma));
    if (!element.empty()) {
      ++elements;
      ByteRange range;
      switch (EvaluateRangeElement(element, size, range)) {
        case ElementStatus::kInvalid:
          result.ranges.clear();
          result.decision = RangeDecision::kNotSatisfiable;
          return result;
        case ElementStatus::kUnsatisfiable:
          break;
        case ElementStatus::kWholeRepresentation:
          whole = true;
          break;
        case ElementStatus::kSatisfiable:
          // Keep scanning past the limits: a syntax error later still makes the header invalid.
          ++satisfiable;
          if (range.length > size - total_length) {
            amplifies = true;
          } else {
            total_length += range.length;
          }
          if (satisfiable <= kMaxRanges) result.ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }

  if (whole && satisfiable == 0) {
    result.decision = RangeDecision::kWholeRepresentation;
  } else if (elements == 0 || satisfiable == 0) {
    result.ranges.clear();
    result.decision = RangeDecision::kNotSatisfiable;
  } else if (satisfiable > kMaxRanges || amplifies) {
    result.ranges.clear();
    result.decision = RangeDecision::kWholeRepresentation;
  } else {
    result.decision = RangeDecision::kPartial;
  }
  return result;
}

// The range step.
namespace {

using boost::beast::http::field;

// Drawn from the kernel's generator: a multipart answer is rare enough that one system call
// costs nothing, and a boundary a client cannot guess cannot be planted in a file's bytes.
std::string MultipartBoundary() {
  unsigned long long value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    // Only a kernel without getrandom(2) fails here: the time still varies per answer.
    value = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", value);
  return text;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.length - 1) + "/" + std::to_string(size);
}

RangeAnswer OnePart(const Representation& representation, const ByteRange& range, unsigned status) {
  RangeAnswer answer;
  answer.status = status;
  answer.parts.kind = SelectedParts::Kind::kOnePart;
  answer.parts.one_part = range;
  answer.length = range.length;
  if (status == 206) answer.content_range = ContentRange(range, representation.size);
  return answer;
}

// The framing of a multipart/byteranges body, as drawn at the top of this file.
RangeAnswer Multipart(const Representation& representation, std::vector<ByteRange> ranges) {
  RangeAnswer answer;
  answer.status = 206;
  SelectedParts& parts = answer.parts;
  parts.kind = SelectedParts::Kind::kMultipart;
  const std::string boundary = MultipartBoundary();
  parts.part_heads.reserve(ranges.size());
  for (const ByteRange& range : ranges) {
    std::string head = parts.part_heads.empty() ? "" : "\r\n";
    head.append("--").append(boundary).append("\r\nContent-Type: ").append(representation.type);
    head.append("\r\nContent-Range: ").append(ContentRange(range, representation.size));
    head.append("\r\n\r\n");
    answer.length += head.size() + range.length;
    parts.part_heads.push_back(std::move(head));
  }
  parts.closing = "\r\n--" + boundary + "--\r\n";
  answer.length += parts.closing.size();
  answer.content_type = "multipart/byteranges; boundary=" + boundary;
  parts.ranges = std::move(ranges);
  return answer;
}

void WriteMultipart(ResponseWriter& writer, const Representation& representation,
                    const SelectedParts& parts) {
  for (std::size_t i = 0; i < parts.ranges.size(); ++i) {
    writer.Write(parts.part_heads[i]);
    WritePart(writer, representation, parts.ranges[i].first, parts.ranges[i].length);
  }
  writer.Write(parts.closing);
}

}  // namespace

RangeAnswer SelectRanges(const Request& request, const ConditionalHeaders& conditions,
                         const Representation& representation) {
  // RFC 9110 14.2: "A server MUST ignore a Range header field received with a request method
  // that is unrecognized or for which range handling is not defined. [...] GET is the only
  // method for which range handling is defined." And 13.1.5: when the
  // If-Range validator does not match, "the server MUST ignore the Range header field".
  const std::optional<std::string_view> range_header = request.Header(field::range);
  if (range_header && representation.accepts_ranges && request.method == Method::kGet &&
      IfRangeAllowsRange(conditions, representation.validators)) {
    RangeRequest asked = EvaluateRange(*range_header, representation.size);
    if (asked.decision == RangeDecision::kNotSatisfiable) {
      // RFC 9110 15.5.17: the 416 carries a Content-Range "specifying the current length of
      // the selected representation".
      RangeAnswer answer;
      answer.status = 416;
      answer.content_range = "bytes */" + std::to_string(representation.size);
      return answer;
    }
    if (asked.decision == RangeDecision::kPartial) {
      if (asked.ranges.size() == 1) return OnePart(representation, asked.ranges[0], 206);
      return Multipart(representation, std::move(asked.ranges));
    }
  }
  return OnePart(representation, {0, representation.size}, 200);
}

void WriteSelectedParts(ResponseWriter& writer, const Representation& representation,
                        const SelectedParts& parts) {
  if (parts.kind == SelectedParts::Kind::kMultipart) {
    WriteMultipart(writer, representation, parts);
  } else if (parts.kind == SelectedParts::Kind::kOnePart) {
    WritePart(writer, representation, parts.one_part.first, parts.one_part.length);
  }
}

}  // namespace http
