#pragma once
// Streaming check that a byte stream starts with one well-formed JSON value (RFC 8259).
//
// Written by hand rather than on Boost.JSON's parser: that parser refuses texts the JSON
// grammar allows (lone surrogate escapes such as "\ud800", numbers beyond double range)
// and keeps a parse stack per level, while this check needs one bit per nesting level,
// no recursion and no copy of the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace json {

enum class ValueKind { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

class StreamValidator {
 public:
  enum class Status { kNeedMore, kComplete, kInvalid };

  // Consumes bytes of `chunk` until the first value is complete or proves malformed; returns
  // how many bytes were consumed. Bytes after the end of the first value are not consumed.
  std::size_t Feed(std::string_view chunk);

  // Declares the end of input: a value still open becomes invalid (a bare top-level number
  // such as "12" is complete here).
  void Finish();

  Status status() const { return status_; }

  // Kind of the first value, known as soon as its first byte has been seen.
  std::optional<ValueKind> kind() const { return kind_; }

 private:
  // Implementation-defined state; see json_validator.cpp.
  Status status_ = Status::kNeedMore;
  std::optional<ValueKind> kind_;
  std::uint64_t shallow_nesting_ = 0;   // one bit per open container (object or array), levels 0-63
  std::vector<std::uint64_t> nesting_;  // the same for deeper levels, 64 per word
  std::size_t depth_ = 0;
  std::uint8_t state_ = 0;
  std::uint8_t pending_ = 0;  // bytes or digits still expected by the current token
  std::uint32_t scratch_ = 0;
};

}  // namespace json
