#include "http/response/http_date.hpp"

#include <cstdint>

namespace http {
namespace {

// The calendar is proleptic Gregorian, UTC, years 0000-9999 (the four digits an HTTP-date
// can carry). Times before 1970 are negative; formatting clamps to this range so the output
// is always exactly kHttpDateLength characters.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMinTime = -62167219200;  // 0000-01-01 00:00:00
constexpr std::int64_t kMaxTime = 253402300799;  // 9999-12-31 23:59:59

constexpr std::string_view kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
  std::int64_t year;
  int month;  // 1-12
  int day;    // 1-31
};

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

constexpr bool IsLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int DaysInMonth(std::int64_t year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Counting years from March makes the leap day the last day of the year, so the day of the
// year follows from the month with one linear formula; 400 Gregorian years are exactly
// 146097 days, which reduces any year to a position inside one such era.
constexpr std::int64_t kDaysPerEra = 146097;
constexpr std::int64_t kEpochDayInEra = 719468;  // 1970-01-01 counted from 0000-03-01

constexpr std::int64_t DaysFromCivil(const CivilDate& date) {
  const std::int64_t year = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;            // 0-399
  const std::int64_t month_from_march = (date.month + 9) % 12;  // Mar=0 ... Feb=11
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + day_of_era - kEpochDayInEra;
}

constexpr CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t shifted = days + kEpochDayInEra;
  const std::int64_t era = FloorDiv(shifted, kDaysPerEra);
  const std::int64_t day_of_era = shifted - era * kDaysPerEra;  // 0-146096
  // Subtracting the leap days seen so far turns the day count into 365-day years.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month =
      static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

static_assert(DaysFromCivil({1970, 1, 1}) == 0);
static_assert(DaysFromCivil({2000, 3, 1}) == 11017);
static_assert(DaysFromCivil({0, 1, 1}) * kSecondsPerDay == kMinTime);
static_assert(DaysFromCivil({9999, 12, 31}) * kSecondsPerDay + kSecondsPerDay - 1 == kMaxTime);

// 0 = Sunday; 1970-01-01 was a Thursday.
constexpr int WeekdayFromDays(std::int64_t days) { return static_cast<int>(FloorMod(days + 4, 7)); }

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
  if (weekday < 0 || year < 0 || year > 9999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 60) {
    return std::nullopt;
  }
  // A leap second has no time_t of its own; it reads as the last second of its minute.
  const int second = time.second == 60 ? 59 : time.second;
  const std::int64_t days = DaysFromCivil({year, month, day});
  if (WeekdayFromDays(days) != weekday) return std::nullopt;
  return static_cast<std::time_t>(days * kSecondsPerDay + time.hour * 3600 + time.minute * 60 +
                                  second);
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
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t current_year = CivilFromDays(FloorDiv(now, kSecondsPerDay)).year;
  std::int64_t year = current_year - FloorMod(current_year, 100) + two_digits;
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
  std::int64_t t = static_cast<std::int64_t>(time);
  if (t < kMinTime) t = kMinTime;
  if (t > kMaxTime) t = kMaxTime;
  const std::int64_t days = FloorDiv(t, kSecondsPerDay);
  const std::int64_t seconds_of_day = t - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);

  PutName(out, kShortDayNames[WeekdayFromDays(days)]);
  out[3] = ',';
  out[4] = ' ';
  PutDigits(out + 5, date.day, 2);
  out[7] = ' ';
  PutName(out + 8, kMonthNames[date.month - 1]);
  out[11] = ' ';
  PutDigits(out + 12, date.year, 4);
  out[16] = ' ';
  PutDigits(out + 17, seconds_of_day / 3600, 2);
  out[19] = ':';
  PutDigits(out + 20, seconds_of_day / 60 % 60, 2);
  out[22] = ':';
  PutDigits(out + 23, seconds_of_day % 60, 2);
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
