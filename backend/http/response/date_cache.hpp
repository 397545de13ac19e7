#pragma once
#include <ctime>
#include <string_view>

#include "http/response/http_date.hpp"

namespace http {

// The current time as an HTTP-date, formatted at most once a second. Each response writer
// keeps its own, so no two threads share one; reading the time costs no system call.
class DateCache {
 public:
  // Valid until the next call.
  std::string_view Now();

 private:
  char formatted_[kHttpDateLength] = {};
  std::time_t formatted_second_ = -1;
};

}  // namespace http
