#include "http/response/http_date.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace http {
namespace {

namespace chrono = std::chrono;
using chrono::sys_days;
using chrono::sys_seconds;

// The calendar is proleptic Gregorian, UTC, years 0000-9999 (the four digits an HTTP-date
// can carry). Formatting clamps to this range so the output is always exactly
// kHttpDateLength characters.
constexpr sys_seconds kMinTime = sys_days{chrono::year{0} / 1 / 1};
constexpr sys_seconds kMaxTime = sys_days{chrono::year{9999} / 12 / 31} + chrono::seconds{86399};

constexpr std::string_view kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 0 = Sunday, the index into kShortDayNames and kLongDayNames.
unsigned DayOfWeek(sys_days days) { return chrono::weekday{days}.c_encoding(); }

void PutDigits(char* out, std::int64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void PutName(char* out, std::string_view name) {
  for (char c : name) *out++ = c;
}

// Parses exactly `count` ASCII digits at `pos`; -1 when any of them is not a digit.
int ReadDigits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos > text.size() || text.size() - pos < count) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int FindName(std::string_view name, const std::string_view* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (names[i] == name) return i;
  }
  return -1;
}

bool Matches(std::string_view text, std::size_t pos, std::string_view literal) {
  return pos <= text.size() && text.substr(pos, literal.size()) == literal;
}

struct TimeOfDay {
  int hour = -1;
  int minute = -1;
  int second = -1;
};

// "HH:MM:SS" at `pos`.
TimeOfDay ReadTimeOfDay(std::string_view text, std::size_t pos) {
  if (!Matches(text, pos + 2, ":") || !Matches(text, pos + 5, ":")) return {};
  return {ReadDigits(text, pos, 2), ReadDigits(text, pos + 3, 2), ReadDigits(text, pos + 6, 2)};
}

// Validates the fields and converts them; `weekday` must agree with the date.
std::optional<std::time_t> Assemble(int weekday, std::int64_t year, int month, int day,
                                    TimeOfDay time) {
  if (weekday < 0 || year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) {
    return std::nullopt;
  }
  const chrono::year_month_day date{chrono::year{static_cast<int>(year)},
                                    chrono::month{static_cast<unsigned>(month)},
                                    chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 60) {
    return std::nullopt;
  }
  const sys_days days{date};
  if (DayOfWeek(days) != static_cast<unsigned>(weekday)) return std::nullopt;
  // A leap second has no time_t of its own; it reads as the last second of its minute.
  const sys_seconds at = days + chrono::hours{time.hour} + chrono::minutes{time.minute} +
                         chrono::seconds{time.second == 60 ? 59 : time.second};
  return static_cast<std::time_t>(at.time_since_epoch().count());
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::time_t> ParseImfFixdate(std::string_view text) {
  if (text.size() != kHttpDateLength || !Matches(text, 3, ", ") || text[7] != ' ' ||
      text[11] != ' ' || text[16] != ' ' || !Matches(text, 25, " GMT")) {
    return std::nullopt;
  }
  const int weekday = FindName(text.substr(0, 3), kShortDayNames, 7);
  const int month = FindName(text.substr(8, 3), kMonthNames, 12) + 1;
  return Assemble(weekday, ReadDigits(text, 12, 4), month, ReadDigits(text, 5, 2),
                  ReadTimeOfDay(text, 17));
}

// The two-digit year is taken as the one in the 100-year window ending 50 years from now: a
// year that would be more than 50 years in the future is the same year of the past century.
std::int64_t ExpandTwoDigitYear(int two_digits) {
  const chrono::year_month_day today{chrono::floor<chrono::days>(chrono::system_clock::now())};
  const std::int64_t current_year = static_cast<int>(today.year());
  std::int64_t year = current_year - current_year % 100 + two_digits;
  if (year < current_year) year += 100;
  if (year > current_year + 50) year -= 100;
  return year;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::time_t> ParseRfc850Date(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const int weekday = FindName(text.substr(0, comma), kLongDayNames, 7);
  const std::string_view rest = text.substr(comma);  // ", 06-Nov-94 08:49:37 GMT"
  if (weekday < 0 || rest.size() != 24 || !Matches(rest, 0, ", ") || rest[4] != '-' ||
      rest[8] != '-' || rest[11] != ' ' || !Matches(rest, 20, " GMT")) {
    return std::nullopt;
  }
  const int two_digit_year = ReadDigits(rest, 9, 2);
  if (two_digit_year < 0) return std::nullopt;
  const int month = FindName(rest.substr(5, 3), kMonthNames, 12) + 1;
  return Assemble(weekday, ExpandTwoDigitYear(two_digit_year), month, ReadDigits(rest, 2, 2),
                  ReadTimeOfDay(rest, 12));
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::time_t> ParseAsctimeDate(std::string_view text) {
  if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') {
    return std::nullopt;
  }
  const int weekday = FindName(text.substr(0, 3), kShortDayNames, 7);
  const int month = FindName(text.substr(4, 3), kMonthNames, 12) + 1;
  // The day is either two digits or a space and one digit.
  const int day = text[8] == ' ' ? ReadDigits(text, 9, 1) : ReadDigits(text, 8, 2);
  return Assemble(weekday, ReadDigits(text, 20, 4), month, day, ReadTimeOfDay(text, 11));
}

}  // namespace

void FormatHttpDate(std::time_t time, char (&out)[kHttpDateLength]) {
  const sys_seconds at = std::clamp(sys_seconds{chrono::seconds{time}}, kMinTime, kMaxTime);
  const sys_days days = chrono::floor<chrono::days>(at);
  const chrono::year_month_day date{days};
  const chrono::hh_mm_ss clock{at - days};

  PutName(out, kShortDayNames[DayOfWeek(days)]);
  out[3] = ',';
  out[4] = ' ';
  PutDigits(out + 5, static_cast<unsigned>(date.day()), 2);
  out[7] = ' ';
  PutName(out + 8, kMonthNames[static_cast<unsigned>(date.month()) - 1]);
  out[11] = ' ';
  PutDigits(out + 12, static_cast<int>(date.year()), 4);
  out[16] = ' ';
  PutDigits(out + 17, clock.hours().count(), 2);
  out[19] = ':';
  PutDigits(out + 20, clock.minutes().count(), 2);
  out[22] = ':';
  PutDigits(out + 23, clock.seconds().count(), 2);
  PutName(out + 25, " GMT");
}

std::string FormatHttpDate(std::time_t time) {
  char buffer[kHttpDateLength];
  FormatHttpDate(time, buffer);
  return std::string(buffer, kHttpDateLength);
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  // The fourth character tells the forms apart: "Sun," / "Sun " / "Sund".
  switch (text[3]) {
    case ',':
      return ParseImfFixdate(text);
    case ' ':
      return ParseAsctimeDate(text);
    default:
      return ParseRfc850Date(text);
  }
}

}  // namespace http
