/*
 * Checks FormatHttpDate and ParseHttpDate against known instants, against the C library's calendar
 * and against each other. The formatter writes one form, while the parser takes three:
 * IMF-fixdate, RFC 850 and asctime. RFC 850 dates have a two-digit year, so what they mean depends
 * on the current year, and the tests that use them read the clock.
 */
#include "http/response/http_date.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace http {
namespace {

// These are the first and last seconds that a four-digit year can express. Formatting clamps to
// them, and parsing must still accept both. They do not fit in 32 bits, so time_t has to be wider.
constexpr std::time_t kYear0 = -62167219200;     // 0000-01-01 00:00:00
constexpr std::time_t kYear9999 = 253402300799;  // 9999-12-31 23:59:59

// gmtime_r gives UTC whatever the local time zone and fills the caller's own struct. In the result
// tm_year counts from 1900 and tm_mon from 0.
std::tm UtcFields(std::time_t t) {
  std::tm fields{};
  gmtime_r(&t, &fields);
  return fields;
}

TEST(HttpDateTest, FormatsKnownInstants) {
  struct Case {
    std::time_t time;
    const char* expected;
  };
  // Adding 86399 reaches the last second of the same day, so the date must not move on. 2147483647
  // and the second after it lie on either side of the signed 32-bit limit. The instant -1 needs
  // division that rounds down: rounding toward zero would put it on 1 January 1970.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {951782400 + 86399, "Tue, 29 Feb 2000 23:59:59 GMT"},
      {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 is not a leap year
      {kYear9999, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {kYear0, "Sat, 01 Jan 0000 00:00:00 GMT"},
      // Outside four-digit years the output is clamped rather than malformed.
      {kYear9999 + 1, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {std::numeric_limits<std::time_t>::max(), "Fri, 31 Dec 9999 23:59:59 GMT"},
      {kYear0 - 1, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {std::numeric_limits<std::time_t>::min(), "Sat, 01 Jan 0000 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatHttpDate(c.time), c.expected) << c.time;
  }
}

TEST(HttpDateTest, ArrayOverloadWritesExactlyTheDate) {
  // Both members are char arrays, so guard follows date with no padding. A terminating NUL or any
  // other byte written past the 29 of the date would replace the first #.
  struct {
    char date[kHttpDateLength];
    char guard[3];
  } buffer;
  std::fill(std::begin(buffer.guard), std::end(buffer.guard), '#');
  FormatHttpDate(784111777, buffer.date);
  // The length is passed because the array holds no terminator.
  EXPECT_EQ(std::string(buffer.date, kHttpDateLength), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(std::string(buffer.guard, 3), "###");
}

// Sweeps years 1000-9999 against the C library's calendar (four-digit %Y), and checks that
// every formatted date parses back to the same second.
TEST(HttpDateTest, AgreesWithCLibraryAndRoundTrips) {
  constexpr std::time_t kYear1000 = -30610224000;
  // The step is 7,777,790 s, which is 90 days and 1,790 s, so the time of day shifts along with
  // the date. That makes about 36,500 samples, and the ASSERT forms stop at the first mismatch
  // instead of reporting thousands.
  for (std::time_t t = kYear1000; t <= kYear9999; t += 7777777 + 13) {
    const std::tm fields = UtcFields(t);
    char expected[64];
    ASSERT_GT(std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &fields), 0u);
    ASSERT_EQ(FormatHttpDate(t), expected) << t;
    ASSERT_EQ(ParseHttpDate(expected), t) << expected;
  }
}

TEST(HttpDateTest, ParsesAllThreeFormsToTheSameInstant) {
  struct Case {
    const char* imf_fixdate;
    const char* rfc850;  // two-digit year: this instant only while within 50 years of now
    const char* asctime;
    std::time_t expected;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
       "Sun Nov  6 08:49:37 1994", 784111777},
      {"Tue, 29 Feb 2000 00:00:00 GMT", "Tuesday, 29-Feb-00 00:00:00 GMT",
       "Tue Feb 29 00:00:00 2000", 951782400},
      {"Tue, 19 Jan 2038 03:14:08 GMT", "Tuesday, 19-Jan-38 03:14:08 GMT",
       "Tue Jan 19 03:14:08 2038", 2147483648},
      {"Thu, 01 Jan 1970 00:00:00 GMT", "Thursday, 01-Jan-70 00:00:00 GMT",
       "Thu Jan  1 00:00:00 1970", 0},
      // A leap second reads as the last second of its minute.
      {"Sat, 31 Dec 2016 23:59:60 GMT", "Saturday, 31-Dec-16 23:59:60 GMT",
       "Sat Dec 31 23:59:60 2016", 1483228799},
  };
  const int current_year = UtcFields(std::time(nullptr)).tm_year + 1900;
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.imf_fixdate), c.expected) << c.imf_fixdate;
    EXPECT_EQ(ParseHttpDate(c.asctime), c.expected) << c.asctime;
    // Outside the window the two digits name a year of another century (RFC 9110 5.6.7).
    const int year = UtcFields(c.expected).tm_year + 1900;
    // The window spans 100 years, so a two-digit year has exactly one reading in it. If the
    // current year is 2030 the window is 1981 to 2080, and 70 means 2070, not 1970. The other
    // branch accepts a different instant or a refusal, since the weekday written may not fit the
    // other century.
    if (year >= current_year - 49 && year <= current_year + 50) {
      EXPECT_EQ(ParseHttpDate(c.rfc850), c.expected) << c.rfc850;
    } else {
      EXPECT_NE(ParseHttpDate(c.rfc850), c.expected) << c.rfc850;
    }
  }
}

TEST(HttpDateTest, ParsesEdgesOfTheCalendar) {
  struct Case {
    const char* text;
    std::time_t expected;
  };
  // The result -1 is a real instant here, so a failed parse has to be told apart by an empty
  // optional and not by -1, as mktime does.
  const Case cases[] = {
      {"Fri, 31 Dec 9999 23:59:59 GMT", kYear9999}, {"Sat, 01 Jan 0000 00:00:00 GMT", kYear0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},    // before 1970: negative
      {"Sun Nov 06 08:49:37 1994", 784111777},  // asctime day may also be two digits
      {"Fri Dec 31 23:59:59 9999", kYear9999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.text), c.expected) << c.text;
  }
}

// A two-digit year lies in the window from 49 years ago to 50 years ahead.
TEST(HttpDateTest, Rfc850TwoDigitYearIsRelativeToTheCurrentYear) {
  // Indexed by tm_wday, where Sunday is 0.
  static const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  const int current_year = UtcFields(std::time(nullptr)).tm_year + 1900;
  struct Case {
    int written_offset;   // year whose last two digits are sent
    int expected_offset;  // year the recipient must understand
  };
  // If the current year is 2030, {51, -49} sends 81 and must be read as 1981, {-50, 50} sends 80
  // and must be read as 2080, and {99, -1} sends 29 and must be read as 2029. The pairs with equal
  // offsets are years inside the window, its two ends included.
  const Case cases[] = {{0, 0},     {1, 1},    {-1, -1},  {50, 50},
                        {-49, -49}, {51, -49}, {-50, 50}, {99, -1}};
  for (const Case& c : cases) {
    std::tm fields{};
    fields.tm_year = current_year + c.expected_offset - 1900;
    fields.tm_mon = 2;  // March
    fields.tm_mday = 1;
    fields.tm_hour = 12;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    const std::time_t expected = timegm(&fields);
    const int two_digits = (current_year + c.written_offset) % 100;
    char text[64];
    // The weekday comes from the expected year, not the written one, because the parser refuses a
    // day name that does not fit the date. %02d keeps the leading zero of a year such as 05.
    std::snprintf(text, sizeof text, "%s, 01-Mar-%02d 12:00:00 GMT",
                  kDayNames[UtcFields(expected).tm_wday], two_digits);
    EXPECT_EQ(ParseHttpDate(text), expected) << text;
  }
}

TEST(HttpDateTest, RejectsMalformedDates) {
  using namespace std::string_view_literals;
  // Most rows spoil one detail of a valid date, since case, field widths, separators and the end
  // of the text must all match exactly. The dates of 29 February in 1900 and 2100 carry the
  // weekday of the following 1 March, so a parser that let the day roll over would find the
  // weekday right; only a check of the month's length refuses them. Second 61 is refused although
  // 60 is allowed. The sv suffix keeps the trailing NUL as part of the text.
  const std::string_view cases[] = {
      "",
      "Sun",
      "Mon, 06 Nov 1994 08:49:37 GMT",  // 1994-11-06 was a Sunday
      "Sux, 06 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 NOV 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMTx",
      "Sun, 06 Nov 1994 08:49:37 GMT\0"sv,
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun,  6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06-Nov-1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08.49.37 GMT",
      "Sun, 06 Nov +994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:3x GMT",
      "Sat, 31 Feb 2001 00:00:00 GMT",  // would be 3 March, a Saturday
      "Thu, 29 Feb 1900 00:00:00 GMT",  // 1900 is not a leap year
      "Mon, 29 Feb 2100 00:00:00 GMT",
      "Sat, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      // RFC 850
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 UTC",
      "Sunday, 06-Nov-94 08:49:37",
      "Sunday, 06-Nov-94 08:49:37 GMT ",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "sunday, 06-Nov-94 08:49:37 GMT",
      "Sundae, 06-Nov-94 08:49:37 GMT",
      "Sunday 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-9x 08:49:37 GMT",
      // asctime
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6  08:49:37 1994",
      "Sun Nov 6  08:49:37 1994",
      "Sun  Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun Nov  6 08:49:37 1994 ",
      "Mon Nov  6 08:49:37 1994",
      "Sun nov  6 08:49:37 1994",
      "Sun Nov  0 08:49:37 1994",
      "Sun Nov 6, 08:49:37 1994",
      // not a date at all
      "yesterday",
      "784111777",
      "1994-11-06T08:49:37Z",
  };
  for (std::string_view text : cases) {
    // The quotes in the message make leading and trailing blanks visible.
    EXPECT_EQ(ParseHttpDate(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace http
