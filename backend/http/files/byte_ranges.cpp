/*
 * Decides how a Range header is answered: with the whole representation, with a list of byte
 * ranges, or as not satisfiable. EvaluateRange checks the unit, splits the set at commas and has
 * EvaluateSpec judge each element against the size. It counts the satisfiable ones and sums their
 * lengths, and picks the decision only after the last element, because one malformed element
 * rejects the whole set.
 */
#include "http/files/byte_ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "http/server/limits.hpp"

namespace http {
namespace {

constexpr std::uint64_t kMaxValue = std::numeric_limits<std::uint64_t>::max();

bool IsOws(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && IsOws(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsOws(text.back())) text.remove_suffix(1);
  return text;
}

// Only `a` is lowered, so `b` must be given in lower case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Value of a non-empty digit string, saturating at the largest uint64.
std::uint64_t ToSaturatedNumber(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap: 1844674407370955161 followed by 5
    // gives exactly the largest uint64, while followed by 6 it saturates.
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
  // With leading zeros gone, the longer string is the larger number, and at equal length character
  // order is numeric order: "007" against "10" compares as "7" and "10", so it is not greater.
  if (a.size() != b.size()) return a.size() > b.size();
  return a > b;
}

enum class SpecStatus { kInvalid, kUnsatisfiable, kSatisfiable, kWholeRepresentation };

// One range-spec: "first-last", "first-" or "-suffix".
SpecStatus EvaluateSpec(std::string_view spec, std::uint64_t size, ByteRange& range) {
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return SpecStatus::kInvalid;
  const std::string_view first = spec.substr(0, dash);
  const std::string_view last = spec.substr(dash + 1);

  if (first.empty()) {
    // A lone "-" fails here, as AllDigits refuses an empty string.
    if (!AllDigits(last)) return SpecStatus::kInvalid;
    const std::uint64_t suffix = ToSaturatedNumber(last);
    if (suffix == 0) return SpecStatus::kUnsatisfiable;
    // RFC 9110 14.1.2: a suffix range is the one satisfiable form on an empty
    // representation; it selects the whole (empty) representation.
    if (size == 0) return SpecStatus::kWholeRepresentation;
    // For size 1000, "-300" gives first 700 and length 300; "-5000" is cut to the whole 1000 bytes
    // from 0.
    range.length = std::min(suffix, size);
    range.first = size - range.length;
    return SpecStatus::kSatisfiable;
  }

  if (!AllDigits(first) || (!last.empty() && !AllDigits(last))) return SpecStatus::kInvalid;
  if (!last.empty() && GreaterThan(first, last)) return SpecStatus::kInvalid;
  const std::uint64_t first_pos = ToSaturatedNumber(first);
  // Also catches every position when size is 0, so `size - 1` below cannot wrap.
  if (first_pos >= size) return SpecStatus::kUnsatisfiable;
  // An open or overlong end stops at the last byte: for size 1000, "900-" and "900-2000" both give
  // last 999 and length 100. The end is never before first_pos, so the length is at least 1.
  const std::uint64_t last_pos =
      last.empty() ? size - 1 : std::min(ToSaturatedNumber(last), size - 1);
  range.first = first_pos;
  range.length = last_pos - first_pos + 1;
  return SpecStatus::kSatisfiable;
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
  const std::size_t elements =
      static_cast<std::size_t>(std::count(set.begin(), set.end(), ',')) + 1;
  // Capped, so a header full of commas cannot reserve more than kMaxRanges entries.
  result.ranges.reserve(std::min(elements, kMaxRanges));

  std::size_t specs = 0;
  std::size_t satisfiable = 0;
  std::uint64_t total_length = 0;
  bool amplifies = false;
  bool whole = false;
  while (true) {
    const std::size_t comma = set.find(',');
    const std::string_view spec = TrimOws(set.substr(0, comma));
    // Empty elements, as in "bytes=,0-9,", are skipped without making the set invalid.
    if (!spec.empty()) {
      ++specs;
      ByteRange range;
      switch (EvaluateSpec(spec, size, range)) {
        case SpecStatus::kInvalid:
          result.ranges.clear();
          result.decision = RangeDecision::kNotSatisfiable;
          return result;
        case SpecStatus::kUnsatisfiable:
          break;
        case SpecStatus::kWholeRepresentation:
          whole = true;
          break;
        case SpecStatus::kSatisfiable:
          // Keep scanning past the limits: a syntax error later still makes the header invalid.
          ++satisfiable;
          // total_length never exceeds size, so the subtraction cannot wrap. For size 1000,
          // "0-599,500-999" first adds 600; the next 500 is more than the 400 left, so the ranges
          // together would send more than the representation.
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
  } else if (specs == 0 || satisfiable == 0) {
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

}  // namespace http
