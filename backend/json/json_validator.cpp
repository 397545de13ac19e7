#include "json/json_validator.hpp"

#include <array>
#include <new>

namespace json {
namespace {

// Parser states. Everything the grammar needs besides the state is kept in the members:
// `pending_` counts bytes still owed by the current token (hex digits of a \u escape, UTF-8
// continuation bytes, or the position inside a literal), `scratch_` holds the accepted range
// of the next UTF-8 continuation byte (or the literal being matched) plus the key flag, and
// `nesting_`/`depth_` hold one bit per open container.
enum State : std::uint8_t {
  kValue = 0,    // a value must start: top level, after ':' or after ',' in an array
  kArrayFirst,   // just after '[': a value or ']'
  kObjectFirst,  // just after '{': a key or '}'
  kKey,          // after ',' in an object: a key
  kColon,        // after a key
  kAfterValue,   // after a value inside a container: ',' or the matching closer
  kString,       // inside a string
  kEscape,       // after a backslash
  kHex,          // inside \uXXXX, `pending` hex digits left
  kUtf8,         // inside a multi-byte sequence, `pending` continuation bytes left
  kLiteral,      // inside true/false/null, `pending` letters matched so far
  kMinus,        // after a leading '-'
  kZero,         // integer part is a single '0'
  kInt,          // inside integer digits
  kDot,          // after '.'
  kFrac,         // inside fraction digits
  kExp,          // after 'e' or 'E'
  kExpSign,      // after the exponent sign
  kExpDigits,    // inside exponent digits
};

// scratch_ inside a string: bits 0..7 lowest and 8..15 highest accepted continuation byte,
// bit 16 set when the string is an object key.
constexpr std::uint32_t kKeyFlag = 1u << 16;
constexpr std::uint32_t kAnyContinuation = 0x80u | (0xBFu << 8);

constexpr std::array<std::string_view, 3> kLiterals = {"true", "false", "null"};

// Bytes that may appear unescaped inside a string without further checks.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

constexpr bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number in one of these states is well-formed if it ends here.
constexpr bool IsNumberEnd(std::uint8_t state) {
  return state == kZero || state == kInt || state == kFrac || state == kExpDigits;
}

}  // namespace

std::size_t StreamValidator::Feed(std::string_view chunk) {
  if (status_ != Status::kNeedMore) return 0;
  const auto* const data = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t size = chunk.size();
  // Locals, so the compiler need not assume the input bytes alias the members.
  std::uint8_t state = state_;
  std::uint8_t pending = pending_;
  std::uint32_t scratch = scratch_;
  std::size_t depth = depth_;

  const auto fail = [&](std::size_t consumed) {
    status_ = Status::kInvalid;
    return consumed;
  };
  const auto complete = [&](std::size_t consumed) {
    status_ = Status::kComplete;
    return consumed;
  };
  // The first 64 levels live in a word of their own, so ordinary documents allocate nothing.
  const auto word_at = [&](std::size_t word) -> std::uint64_t& {
    return word == 0 ? shallow_nesting_ : nesting_[word - 1];
  };
  const auto top_is_object = [&] {
    return ((word_at((depth - 1) / 64) >> ((depth - 1) % 64)) & 1u) != 0;
  };
  const auto push = [&](bool object) {
    const std::size_t word = depth / 64;
    if (word != 0 && word - 1 == nesting_.size()) {
      try {
        nesting_.push_back(0);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
    std::uint64_t& bits = word_at(word);
    bits = object ? (bits | bit) : (bits & ~bit);
    ++depth;
    return true;
  };

  std::size_t i = 0;
  while (i < size) {
    unsigned char c = data[i];
    switch (state) {
      case kValue:
      case kArrayFirst:
        if (IsSpace(c)) break;
        if (c == ']' && state == kArrayFirst) {
          if (--depth == 0) return complete(i + 1);
          state = kAfterValue;
          break;
        }
        switch (c) {
          case '{':
            if (depth == 0) kind_ = ValueKind::kObject;
            if (!push(true)) return fail(i);
            state = kObjectFirst;
            break;
          case '[':
            if (depth == 0) kind_ = ValueKind::kArray;
            if (!push(false)) return fail(i);
            state = kArrayFirst;
            break;
          case '"':
            if (depth == 0) kind_ = ValueKind::kString;
            scratch = 0;
            state = kString;
            break;
          case '-':
            if (depth == 0) kind_ = ValueKind::kNumber;
            state = kMinus;
            break;
          case '0':
            if (depth == 0) kind_ = ValueKind::kNumber;
            state = kZero;
            break;
          case 't':
          case 'f':
          case 'n': {
            const std::uint32_t literal = c == 't' ? 0 : (c == 'f' ? 1 : 2);
            if (depth == 0) {
              kind_ = literal == 0 ? ValueKind::kTrue
                                   : (literal == 1 ? ValueKind::kFalse : ValueKind::kNull);
            }
            scratch = literal;
            pending = 1;
            state = kLiteral;
            break;
          }
          default:
            if (!IsDigit(c)) return fail(i);
            if (depth == 0) kind_ = ValueKind::kNumber;
            state = kInt;  // '1'..'9'; '0' is handled above
            break;
        }
        break;

      case kObjectFirst:
      case kKey:
        if (IsSpace(c)) break;
        if (c == '"') {
          scratch = kKeyFlag;
          state = kString;
          break;
        }
        if (c == '}' && state == kObjectFirst) {
          if (--depth == 0) return complete(i + 1);
          state = kAfterValue;
          break;
        }
        return fail(i);

      case kColon:
        if (IsSpace(c)) break;
        if (c != ':') return fail(i);
        state = kValue;
        break;

      case kAfterValue:
        if (IsSpace(c)) break;
        if (c == ',') {
          state = top_is_object() ? kKey : kValue;
          break;
        }
        if (c != static_cast<unsigned char>(top_is_object() ? '}' : ']')) return fail(i);
        if (--depth == 0) return complete(i + 1);
        break;

      case kString:
        // Runs of plain ASCII are the common case: skip them without a state dispatch.
        while (kPlainStringByte[c]) {
          if (++i == size) break;
          c = data[i];
        }
        if (i == size) continue;
        if (c == '"') {
          if ((scratch & kKeyFlag) != 0) {
            state = kColon;
          } else if (depth == 0) {
            return complete(i + 1);
          } else {
            state = kAfterValue;
          }
        } else if (c == '\\') {
          state = kEscape;
        } else if (c < 0x20) {
          return fail(i);
        } else {
          // Lead byte of a multi-byte sequence: the first continuation byte's range rules out
          // overlong forms, UTF-16 surrogates and code points above U+10FFFF.
          std::uint32_t lo = 0x80;
          std::uint32_t hi = 0xBF;
          if (c >= 0xC2 && c <= 0xDF) {
            pending = 1;
          } else if (c >= 0xE0 && c <= 0xEF) {
            pending = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
          } else if (c >= 0xF0 && c <= 0xF4) {
            pending = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
          } else {
            return fail(i);  // stray continuation byte, C0/C1 or F5..FF
          }
          scratch = (scratch & kKeyFlag) | lo | (hi << 8);
          state = kUtf8;
        }
        break;

      case kUtf8:
        if (c < (scratch & 0xFF) || c > ((scratch >> 8) & 0xFF)) return fail(i);
        scratch = (scratch & kKeyFlag) | kAnyContinuation;
        if (--pending == 0) state = kString;
        break;

      case kEscape:
        switch (c) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            state = kString;
            break;
          case 'u':
            pending = 4;
            state = kHex;
            break;
          default:
            return fail(i);
        }
        break;

      case kHex:
        if (!IsHex(c)) return fail(i);
        if (--pending == 0) state = kString;
        break;

      case kLiteral: {
        const std::string_view literal = kLiterals[scratch];
        if (c != static_cast<unsigned char>(literal[pending])) return fail(i);
        if (++pending == literal.size()) {
          if (depth == 0) return complete(i + 1);
          state = kAfterValue;
        }
        break;
      }

      case kMinus:
        if (c == '0') {
          state = kZero;
        } else if (IsDigit(c)) {
          state = kInt;
        } else {
          return fail(i);
        }
        break;

      case kDot:
        if (!IsDigit(c)) return fail(i);
        state = kFrac;
        break;

      case kExp:
        if (c == '+' || c == '-') {
          state = kExpSign;
        } else if (IsDigit(c)) {
          state = kExpDigits;
        } else {
          return fail(i);
        }
        break;

      case kExpSign:
        if (!IsDigit(c)) return fail(i);
        state = kExpDigits;
        break;

      case kZero:
      case kInt:
      case kFrac:
      case kExpDigits:
        if (IsDigit(c)) {
          // "01" would read as 0 followed by 1; reject it as the malformed number it is.
          if (state == kZero) return fail(i);
          break;
        }
        if (c == '.' && (state == kZero || state == kInt)) {
          state = kDot;
          break;
        }
        if ((c == 'e' || c == 'E') && state != kExpDigits) {
          state = kExp;
          break;
        }
        // This byte follows the number: it is not part of the value.
        if (depth == 0) return complete(i);
        state = kAfterValue;
        continue;  // examine the same byte as a separator or closer

      default:
        return fail(i);
    }
    ++i;
  }
  state_ = state;
  pending_ = pending;
  scratch_ = scratch;
  depth_ = depth;
  return size;
}

void StreamValidator::Finish() {
  if (status_ != Status::kNeedMore) return;
  status_ = depth_ == 0 && IsNumberEnd(state_) ? Status::kComplete : Status::kInvalid;
}

}  // namespace json
