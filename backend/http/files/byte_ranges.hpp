#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace http
