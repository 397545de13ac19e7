/*
 * Runs a table of Range header values against EvaluateRange, a call that needs only the header
 * text and the size of the representation. A row passes when both the decision and the list of
 * selected ranges match. Two helpers build the long headers and their expected lists, so the rows
 * around the limit of 64 ranges stay short. The rows share no state, so their order does not
 * matter.
 */
#include "http/files/answer/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace http {
namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // first, length
// Used as a representation size, this puts the last byte at kMax - 1, so
// "bytes=18446744073709551614-" must select exactly one byte there. Arithmetic that wraps at 64
// bits shows up in these rows.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// "bytes=0-0,1-1,..." with `count` one-byte ranges, then `tail` appended.
std::string ManyRanges(int count, const std::string& tail = "") {
  // The tail is appended as it is, so it must bring its own comma: ManyRanges(2, ",x") gives
  // "bytes=0-0,1-1,x".
  std::string header = "bytes=";
  for (int i = 0; i < count; ++i) {
    header += (i == 0 ? "" : ",") + std::to_string(i) + "-" + std::to_string(i);
  }
  return header + tail;
}

// The list that ManyRanges(count) must evaluate to while the size is above count: {0, 1}, {1, 1}
// and so on, neither merged nor reordered.
Ranges OneByteRanges(int count) {
  Ranges ranges;
  for (int i = 0; i < count; ++i) ranges.emplace_back(i, 1);
  return ranges;
}

TEST(ByteRangesTest, EvaluatesRangeHeaders) {
  struct Case {
    // An owning string, because some rows are built from ManyRanges temporaries that are gone once
    // the table is initialized; a view would dangle.
    std::string header;
    std::uint64_t size;
    RangeDecision decision;
    // Pairs of first byte and length, not first and last: "bytes=500-599" is {500, 100}. The list
    // is empty for every decision but kPartial.
    Ranges ranges;
  };
  constexpr auto kWhole = RangeDecision::kWholeRepresentation;
  constexpr auto kPartial = RangeDecision::kPartial;
  constexpr auto k416 = RangeDecision::kNotSatisfiable;
  // A suffix counts back from the end: "-500" of 10000 bytes starts at 10000 - 500 = 9500. In the
  // guard rows, 0-59 with 40-99 asks for 60 + 60 = 120 bytes of 100 and gets the whole, while 0-49
  // with 50-99 asks for exactly 100 and stays partial. With "0-,0-" at kMax, a 64-bit sum of the
  // lengths would wrap to kMax - 1, below the size, and wrongly pass as partial.
  const Case cases[] = {
      // Single ranges.
      {"bytes=0-499", 10000, kPartial, {{0, 500}}},
      {"bytes=0-0", 10000, kPartial, {{0, 1}}},
      {"bytes=9999-9999", 10000, kPartial, {{9999, 1}}},
      {"bytes=9500-", 10000, kPartial, {{9500, 500}}},
      {"bytes=0-", 10000, kPartial, {{0, 10000}}},
      {"bytes=-500", 10000, kPartial, {{9500, 500}}},
      {"bytes=-10000", 10000, kPartial, {{0, 10000}}},
      {"bytes=-20000", 10000, kPartial, {{0, 10000}}},
      {"bytes=9000-20000", 10000, kPartial, {{9000, 1000}}},
      {"bytes=10000-10001", 10000, k416, {}},
      {"bytes=10000-", 10000, k416, {}},
      {"bytes=-0", 10000, k416, {}},
      // RFC 9110 14.1.2: on an empty representation a suffix range is the one satisfiable
      // form; it selects the whole (empty) representation.
      {"bytes=-1,0-", 0, kWhole, {}},
      {"bytes=-0", 0, k416, {}},

      // Several ranges keep request order; unsatisfiable ones are dropped.
      {"bytes=500-599,0-99", 10000, kPartial, {{500, 100}, {0, 100}}},
      {"bytes=0-0,-1", 10000, kPartial, {{0, 1}, {9999, 1}}},
      {"bytes=0-99,20000-30000,200-299", 10000, kPartial, {{0, 100}, {200, 100}}},
      {"bytes=-0,100-", 10000, kPartial, {{100, 9900}}},
      {"bytes=20000-,-0,10000-10000", 10000, k416, {}},

      // Empty representation: nothing is satisfiable.
      {"bytes=0-", 0, k416, {}},
      {"bytes=0-0", 0, k416, {}},
      {"bytes=-5", 0, kWhole, {}},

      // Units.
      {"Bytes=0-1", 10000, kPartial, {{0, 2}}},
      {"BYTES=0-1", 10000, kPartial, {{0, 2}}},
      {"items=0-1", 10000, kWhole, {}},
      {"byte=0-1", 10000, kWhole, {}},
      {"bytes 0-1", 10000, kWhole, {}},
      {"0-1", 10000, kWhole, {}},
      {"", 10000, kWhole, {}},
      {"=0-1", 10000, kWhole, {}},

      // Syntax errors anywhere reject the whole header.
      {"bytes=", 10000, k416, {}},
      {"bytes=,", 10000, k416, {}},
      {"bytes= , \t,", 10000, k416, {}},
      {"bytes=abc", 10000, k416, {}},
      {"bytes=1", 10000, k416, {}},
      {"bytes=-", 10000, k416, {}},
      {"bytes=--1", 10000, k416, {}},
      {"bytes=0-1-2", 10000, k416, {}},
      {"bytes=+1-2", 10000, k416, {}},
      {"bytes=0x1-2", 10000, k416, {}},
      {"bytes=0 -1", 10000, k416, {}},
      {"bytes=0- 1", 10000, k416, {}},
      {"bytes=0-1;", 10000, k416, {}},
      {"bytes=0-1,foo", 10000, k416, {}},
      {"bytes=0-1 2-3", 10000, k416, {}},
      {"bytes==0-1", 10000, k416, {}},
      {"bytes=5-1", 10000, k416, {}},
      {"bytes=0-1,5-1", 10000, k416, {}},
      {"bytes=20000-10000", 10000, k416, {}},  // reversed even though both are beyond the end

      // Whitespace and empty elements.
      {"bytes= 0-1 ,\t, 5-9\t", 10000, kPartial, {{0, 2}, {5, 5}}},
      {", ,0-1", 10000, kWhole, {}},  // no unit at all
      {"bytes=, ,0-1,", 10000, kPartial, {{0, 2}}},
      {" \tbytes=0-1 ", 10000, kPartial, {{0, 2}}},

      // Large numbers saturate instead of wrapping.
      {"bytes=0-18446744073709551615", 10000, kPartial, {{0, 10000}}},
      {"bytes=0-99999999999999999999", 10000, kPartial, {{0, 10000}}},
      {"bytes=18446744073709551615-", 10000, k416, {}},
      {"bytes=18446744073709551616-", 10000, k416, {}},
      {"bytes=99999999999999999999-", 10000, k416, {}},
      {"bytes=-99999999999999999999", 10000, kPartial, {{0, 10000}}},
      // Reversed, although both saturate to the same value: invalid rather than dropped.
      {"bytes=0-1,99999999999999999999-18446744073709551615", 10000, k416, {}},
      {"bytes=00000000000000000000000005-000000000000000000000000009", 10000, kPartial, {{5, 5}}},
      {"bytes=18446744073709551614-", kMax, kPartial, {{kMax - 1, 1}}},
      {"bytes=0-", kMax, kPartial, {{0, kMax}}},
      {"bytes=-18446744073709551615", kMax, kPartial, {{0, kMax}}},

      // Denial-of-service guard.
      {ManyRanges(64), 10000, kPartial, OneByteRanges(64)},
      {ManyRanges(65), 10000, kWhole, {}},
      {ManyRanges(64, ",20000-"), 10000, kPartial, OneByteRanges(64)},
      {ManyRanges(65, ",x"), 10000, k416, {}},  // the syntax error still wins
      {"bytes=0-59,40-99", 100, kWhole, {}},
      {"bytes=0-49,50-99", 100, kPartial, {{0, 50}, {50, 50}}},
      {"bytes=0-,0-", 100, kWhole, {}},
      {"bytes=-60,0-59", 100, kWhole, {}},
      {"bytes=0-,0-", kMax, kWhole, {}},
  };
  for (const Case& c : cases) {
    const RangeRequest result = EvaluateRange(c.header, c.size);
    Ranges ranges;
    // Copied into pairs, which compare by value and are printed by gtest when a row fails.
    for (const ByteRange& range : result.ranges) ranges.emplace_back(range.first, range.length);
    // The size is part of the message because the same header appears with several sizes:
    // "bytes=0-" is tried with 10000, 0 and kMax. EXPECT rather than ASSERT lets the remaining
    // rows run after a failure.
    EXPECT_EQ(result.decision, c.decision) << '"' << c.header << "\" size " << c.size;
    // Vector equality is sensitive to order, so a sorted result would fail the "500-599,0-99" row.
    // It also checks that no ranges are left behind when the decision is not kPartial.
    EXPECT_EQ(ranges, c.ranges) << '"' << c.header << "\" size " << c.size;
  }
}

}  // namespace
}  // namespace http
