#include "http/response/date_cache.hpp"

#include <time.h>

namespace http {

std::string_view DateCache::Now() {
  // The coarse clock reads in nanoseconds without a system call; a second is all a Date holds.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != formatted_second_) {
    FormatHttpDate(now.tv_sec, formatted_);
    formatted_second_ = now.tv_sec;
  }
  return {formatted_, kHttpDateLength};
}

}  // namespace http
