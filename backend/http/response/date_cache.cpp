#include "http/response/date_cache.hpp"

#include <time.h>

#include "http/response/http_date.hpp"

namespace http {

std::string_view CurrentHttpDate() {
  // Per thread, so event loops never share it; the coarse clock reads in nanoseconds
  // without a system call.
  thread_local char formatted[kHttpDateLength];
  thread_local time_t formatted_second = -1;
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != formatted_second) {
    FormatHttpDate(now.tv_sec, formatted);
    formatted_second = now.tv_sec;
  }
  return {formatted, kHttpDateLength};
}

}  // namespace http
