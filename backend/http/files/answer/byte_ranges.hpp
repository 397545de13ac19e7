#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/files/answer/preconditions.hpp"
#include "http/files/answer/representation.hpp"
#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace http {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;  // never 0 in a satisfiable result
};

enum class RangeDecision {
  kWholeRepresentation,  // no usable Range: answer 200 with everything
  kPartial,              // answer 206 with `ranges`
  kNotSatisfiable,       // answer 416 with Content-Range: bytes */size
};

struct RangeRequest {
  RangeDecision decision = RangeDecision::kWholeRepresentation;
  std::vector<ByteRange> ranges;  // in the order requested
};

// Evaluates a Range header value against a representation of `size` bytes (RFC 9110 14.1).
RangeRequest EvaluateRange(std::string_view header_value, std::uint64_t size);

// The body of a representation's answer, once the head is written.
struct SelectedParts {
  enum class Kind { kNothing, kOnePart, kMultipart };
  Kind kind = Kind::kNothing;
  ByteRange one_part;  // kOnePart: the whole representation, or the one range asked for
  // kMultipart: the ranges in the order asked for, each after its part head, and the
  // closing delimiter after the last.
  std::vector<ByteRange> ranges;
  std::vector<std::string> part_heads;
  std::string closing;
};

// What the range step decides: the head's status and the fields it sets (needed until the
// head is written), and the body.
struct RangeAnswer {
  unsigned status = 200;      // 200 with the whole representation, 206, or 416 with nothing
  std::string content_range;  // a 206 of one range, a 416
  std::string content_type;   // multipart/byteranges with its boundary; empty: the
                              // representation's own
  std::uint64_t length = 0;   // of the body
  SelectedParts parts;
};

// The range step, the same for every representation that passed the conditional step: a 200
// with the whole representation, a 206 with the ranges asked for, or a 416.
RangeAnswer SelectRanges(const Request& request, const ConditionalHeaders& conditions,
                         const Representation& representation);

// Writes what SelectRanges left to send (kOnePart or kMultipart) as the answer's body.
void WriteSelectedParts(ResponseWriter& writer, const Representation& representation,
                        const SelectedParts& parts);

}  // namespace http
