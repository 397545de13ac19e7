// Fuzzes json::StreamValidator. The first input byte chooses how the rest is cut into chunks;
// the verdict (status, kind, bytes consumed) must not depend on the cuts, must match a plain
// recursive-descent reading of RFC 8259, and Finish() must agree with what a following
// whitespace byte would have decided.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_validator.hpp"

namespace {

using json::StreamValidator;
using json::ValueKind;
using Status = StreamValidator::Status;

struct Verdict {
  Status status = Status::kNeedMore;
  std::optional<ValueKind> kind;
  std::size_t consumed = 0;

  bool operator==(const Verdict&) const = default;
};

const char* StatusName(Status status) {
  switch (status) {
    case Status::kNeedMore:
      return "need-more";
    case Status::kComplete:
      return "complete";
    case Status::kInvalid:
      return "invalid";
  }
  return "?";
}

[[noreturn]] void Fail(const char* what, const Verdict& expected, const Verdict& actual) {
  std::fprintf(stderr,
               "fuzz_json: %s\n  expected %s kind=%d consumed=%zu\n  actual   %s kind=%d "
               "consumed=%zu\n",
               what, StatusName(expected.status),
               expected.kind ? static_cast<int>(*expected.kind) : -1, expected.consumed,
               StatusName(actual.status), actual.kind ? static_cast<int>(*actual.kind) : -1,
               actual.consumed);
  __builtin_trap();
}

// The reference: recursive descent over the whole text. It reports the same things the
// stream validator does: where the first value ends, or the offset of the first byte that no
// valid continuation could contain, or that the text ended first.
class Reference {
 public:
  // Nesting deeper than this is not compared (the recursion would need that much stack).
  static constexpr int kMaxDepth = 2000;

  explicit Reference(std::string_view text) : text_(text) {}

  // nullopt when the text nests too deep to be judged here.
  std::optional<Verdict> Judge() {
    Verdict verdict;
    Outcome outcome = Value(0, true);
    if (too_deep_) return std::nullopt;
    verdict.kind = kind_;
    switch (outcome) {
      case Outcome::kEnded:
        verdict.status = Status::kNeedMore;
        verdict.consumed = text_.size();
        break;
      case Outcome::kValue:
        verdict.status = Status::kComplete;
        verdict.consumed = at_;
        break;
      case Outcome::kBad:
        verdict.status = Status::kInvalid;
        verdict.consumed = at_;
        break;
    }
    return verdict;
  }

 private:
  enum class Outcome { kValue, kEnded, kBad };

  bool AtEnd() const { return at_ == text_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(text_[at_]); }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      ++at_;
    }
  }

  static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

  Outcome Value(int depth, bool top) {
    if (depth > kMaxDepth) {
      too_deep_ = true;
      return Outcome::kBad;
    }
    SkipSpace();
    if (AtEnd()) return Outcome::kEnded;
    unsigned char c = Peek();
    std::optional<ValueKind> kind;
    if (c == '{') kind = ValueKind::kObject;
    if (c == '[') kind = ValueKind::kArray;
    if (c == '"') kind = ValueKind::kString;
    if (c == '-' || IsDigit(c)) kind = ValueKind::kNumber;
    if (c == 't') kind = ValueKind::kTrue;
    if (c == 'f') kind = ValueKind::kFalse;
    if (c == 'n') kind = ValueKind::kNull;
    if (!kind) return Outcome::kBad;
    if (top) kind_ = kind;
    switch (*kind) {
      case ValueKind::kObject:
        return Object(depth);
      case ValueKind::kArray:
        return Array(depth);
      case ValueKind::kString:
        return String();
      case ValueKind::kNumber:
        return Number();
      case ValueKind::kTrue:
        return Literal("true");
      case ValueKind::kFalse:
        return Literal("false");
      case ValueKind::kNull:
        return Literal("null");
    }
    return Outcome::kBad;
  }

  // Requires `c` at the current position (after optional whitespace).
  Outcome Expect(char c) {
    SkipSpace();
    if (AtEnd()) return Outcome::kEnded;
    if (Peek() != static_cast<unsigned char>(c)) return Outcome::kBad;
    ++at_;
    return Outcome::kValue;
  }

  Outcome Object(int depth) {
    ++at_;  // '{'
    SkipSpace();
    if (AtEnd()) return Outcome::kEnded;
    if (Peek() == '}') {
      ++at_;
      return Outcome::kValue;
    }
    for (;;) {
      SkipSpace();
      if (AtEnd()) return Outcome::kEnded;
      if (Peek() != '"') return Outcome::kBad;
      if (Outcome o = String(); o != Outcome::kValue) return o;
      if (Outcome o = Expect(':'); o != Outcome::kValue) return o;
      if (Outcome o = Value(depth + 1, false); o != Outcome::kValue) return o;
      SkipSpace();
      if (AtEnd()) return Outcome::kEnded;
      if (Peek() == '}') {
        ++at_;
        return Outcome::kValue;
      }
      if (Peek() != ',') return Outcome::kBad;
      ++at_;
    }
  }

  Outcome Array(int depth) {
    ++at_;  // '['
    SkipSpace();
    if (AtEnd()) return Outcome::kEnded;
    if (Peek() == ']') {
      ++at_;
      return Outcome::kValue;
    }
    for (;;) {
      if (Outcome o = Value(depth + 1, false); o != Outcome::kValue) return o;
      SkipSpace();
      if (AtEnd()) return Outcome::kEnded;
      if (Peek() == ']') {
        ++at_;
        return Outcome::kValue;
      }
      if (Peek() != ',') return Outcome::kBad;
      ++at_;
    }
  }

  Outcome Literal(std::string_view word) {
    for (char expected : word) {
      if (AtEnd()) return Outcome::kEnded;
      if (Peek() != static_cast<unsigned char>(expected)) return Outcome::kBad;
      ++at_;
    }
    return Outcome::kValue;
  }

  // Ends on the byte after the number, which is not part of it. "0" followed by a digit is
  // malformed rather than a complete "0" (a reader would otherwise see two numbers).
  Outcome Number() {
    if (Peek() == '-') {
      ++at_;
      if (AtEnd()) return Outcome::kEnded;
      if (!IsDigit(Peek())) return Outcome::kBad;
    }
    if (Peek() == '0') {
      ++at_;
      if (AtEnd()) return Outcome::kEnded;
      if (IsDigit(Peek())) return Outcome::kBad;
    } else {
      while (!AtEnd() && IsDigit(Peek())) ++at_;
      if (AtEnd()) return Outcome::kEnded;
    }
    if (Peek() == '.') {
      ++at_;
      if (AtEnd()) return Outcome::kEnded;
      if (!IsDigit(Peek())) return Outcome::kBad;
      while (!AtEnd() && IsDigit(Peek())) ++at_;
      if (AtEnd()) return Outcome::kEnded;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (AtEnd()) return Outcome::kEnded;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (AtEnd()) return Outcome::kEnded;
      if (!IsDigit(Peek())) return Outcome::kBad;
      while (!AtEnd() && IsDigit(Peek())) ++at_;
      if (AtEnd()) return Outcome::kEnded;
    }
    return Outcome::kValue;
  }

  static bool IsHex(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  Outcome String() {
    ++at_;  // '"'
    for (;;) {
      if (AtEnd()) return Outcome::kEnded;
      unsigned char c = Peek();
      if (c == '"') {
        ++at_;
        return Outcome::kValue;
      }
      if (c < 0x20) return Outcome::kBad;
      if (c == '\\') {
        ++at_;
        if (AtEnd()) return Outcome::kEnded;
        c = Peek();
        if (c == 'u') {
          ++at_;
          for (int i = 0; i < 4; ++i, ++at_) {
            if (AtEnd()) return Outcome::kEnded;
            if (!IsHex(Peek())) return Outcome::kBad;
          }
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) == std::string_view::npos) {
          return Outcome::kBad;
        }
        ++at_;
        continue;
      }
      if (c < 0x80) {
        ++at_;
        continue;
      }
      if (Outcome o = Utf8Sequence(); o != Outcome::kValue) return o;
    }
  }

  // One multi-byte UTF-8 sequence (RFC 3629), judged by the code point it builds: shortest
  // form only, no UTF-16 surrogates, nothing above U+10FFFF. Each bound is known once the
  // second byte is in, which is where a violation is reported.
  Outcome Utf8Sequence() {
    unsigned char lead = Peek();
    int length = 0;
    std::uint32_t code_point = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return Outcome::kBad;
    }
    if (length == 2 && code_point < 2) return Outcome::kBad;  // C0, C1: overlong at any tail
    if (length == 4 && code_point > 4) return Outcome::kBad;  // F5..F7: above U+10FFFF
    ++at_;
    for (int i = 1; i < length; ++i, ++at_) {
      if (AtEnd()) return Outcome::kEnded;
      unsigned char c = Peek();
      if ((c & 0xC0) != 0x80) return Outcome::kBad;
      code_point = (code_point << 6) | (c & 0x3F);
      if (i == 1) {
        // Bits known so far: the code point is code_point << 6 * (length - 2) plus the rest.
        if (length == 3 && code_point < (0x800 >> 6)) return Outcome::kBad;
        if (length == 3 && code_point >= (0xD800 >> 6) && code_point <= (0xDFFF >> 6)) {
          return Outcome::kBad;
        }
        if (length == 4 && code_point < (0x10000 >> 12)) return Outcome::kBad;
        if (length == 4 && code_point > (0x10FFFF >> 12)) return Outcome::kBad;
      }
    }
    return Outcome::kValue;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<ValueKind> kind_;
  bool too_deep_ = false;
};

Verdict FeedWhole(std::string_view text) {
  StreamValidator validator;
  Verdict verdict;
  verdict.consumed = validator.Feed(text);
  verdict.status = validator.status();
  verdict.kind = validator.kind();
  if (verdict.status != Status::kNeedMore &&
      (validator.Feed(text) != 0 || validator.status() != verdict.status)) {
    Fail("a decided validator took more input", verdict, {validator.status(), {}, 0});
  }
  return verdict;
}

// Chunk sizes from a small generator seeded by `seed`: from 0 (an empty Feed) up to a
// maximum that the seed also picks, so both byte-by-byte and coarse splits occur.
Verdict FeedInPieces(std::string_view text, std::uint8_t seed, const Verdict& whole) {
  std::uint32_t state = 0x9E3779B9u ^ (seed * 0x01000193u);
  const std::uint32_t largest = 1u + (seed & 0x0Fu) * (seed >> 4 == 0 ? 1u : (seed >> 4) * 4u);
  StreamValidator validator;
  Verdict verdict;
  std::size_t offset = 0;
  while (offset < text.size()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t length = std::min<std::size_t>(state % (largest + 1), text.size() - offset);
    std::size_t used = validator.Feed(text.substr(offset, length));
    verdict.consumed += used;
    verdict.kind = validator.kind();
    if (verdict.kind && verdict.kind != whole.kind) {
      Fail("kind differs from the whole-input kind", whole, verdict);
    }
    if (validator.status() != Status::kNeedMore) break;
    if (used != length) Fail("a chunk was not fully consumed while needing more", whole, verdict);
    offset += length;
  }
  verdict.status = validator.status();
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Verdict whole = FeedWhole(text);
  if (whole.consumed > text.size()) Fail("consumed more than given", whole, whole);

  if (std::optional<Verdict> expected = Reference(text).Judge(); expected && *expected != whole) {
    Fail("differs from the reference reading", *expected, whole);
  }

  const Verdict pieces = FeedInPieces(text, data[0], whole);
  if (pieces != whole) Fail("chunked feeding differs from whole feeding", whole, pieces);

  // End of input: a value still open is invalid, except a bare number, which a following
  // whitespace byte would have completed without consuming that byte.
  StreamValidator finished;
  finished.Feed(text);
  finished.Finish();
  Verdict at_end{finished.status(), finished.kind(), whole.consumed};
  if (whole.status != Status::kNeedMore) {
    if (at_end.status != whole.status) Fail("Finish changed a decided verdict", whole, at_end);
  } else {
    std::string spaced(text);
    spaced.push_back(' ');
    Verdict with_space = FeedWhole(spaced);
    if (with_space.status == Status::kComplete && with_space.consumed != text.size()) {
      Fail("a trailing space was consumed as part of the value", whole, with_space);
    }
    Verdict expected = with_space.status == Status::kComplete
                           ? Verdict{Status::kComplete, whole.kind, text.size()}
                           : Verdict{Status::kInvalid, whole.kind, text.size()};
    if (at_end != expected) Fail("Finish disagrees with a trailing space", expected, at_end);
    finished.Finish();
    if (finished.status() != at_end.status) {
      Fail("a second Finish changed the verdict", at_end, at_end);
    }
  }
  return 0;
}
