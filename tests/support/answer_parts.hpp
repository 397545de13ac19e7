#pragma once
// The parts of an HTTP answer as received, read without the server's code.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

namespace testing_support {

// The value of the field `name` in `answer`'s head, or "" when it has none.
inline std::string FieldOf(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  const std::regex field("\r\n" + name + ": ([^\r]*)\r\n");
  std::smatch match;
  return std::regex_search(head, match, field) ? match[1].str() : "";
}

// What follows `answer`'s head.
inline std::string BodyOf(const std::string& answer) {
  return answer.substr(answer.find("\r\n\r\n") + 4);
}

// Seconds since the epoch of an IMF-fixdate, read with the C library.
inline std::time_t SecondsOf(const std::string& http_date) {
  std::tm parts{};
  const char* end = ::strptime(http_date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  EXPECT_TRUE(end != nullptr && *end == '\0') << "not an IMF-fixdate: " << http_date;
  return ::timegm(&parts);
}

}  // namespace testing_support
