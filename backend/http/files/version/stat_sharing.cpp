/*
 * Decides whether a stat already taken may answer another request, by when it began and whether
 * the wall clock has been set since.
 */
#include "http/files/version/stat_sharing.hpp"

#include "http/files/file_bounds.hpp"

namespace http {
namespace {

std::chrono::nanoseconds SinceEpoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

ClockReading ReadClocks(ClockSource wall_clock, ClockSource monotonic_clock) {
  const timespec wall = wall_clock();
  const std::chrono::nanoseconds since_epoch = SinceEpoch(wall);
  // The offset between the clocks shows a wall clock that was set: put back by 5 s, it falls by 5
  // s.
  return {wall,
          std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)),
          since_epoch - SinceEpoch(monotonic_clock())};
}

void SharedStat::Take(const struct stat& taken, const ClockReading& now) {
  info = taken;
  began = now.time;
  clock_offset = now.offset;
}

bool SharedStat::Answers(std::chrono::system_clock::time_point received,
                         const ClockReading& now) const {
  const std::chrono::nanoseconds clock_moved = now.offset - clock_offset;
  // The request must have arrived before the stat began, so that the stat shows any change made
  // before the request. An unset receive time would pass that test against any later stat, so it
  // is refused first.
  return received != std::chrono::system_clock::time_point{} && received < began &&
         began <= now.time && now.time - began < kStatReuseWindow &&
         clock_moved < kClockSlewAllowance && -clock_moved < kClockSlewAllowance;
}

}  // namespace http
