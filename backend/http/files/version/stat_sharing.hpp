#pragma once
#include <sys/stat.h>

#include <chrono>
#include <ctime>

namespace http {

// Freshness of a remembered stat of a file's path, by receive time.
//
// A request that arrived before the last stat of its path began is answered from that stat,
// without one of its own: whatever its client changed before sending it changed before the
// stat, which therefore shows it. Under load a loop reads requests that arrived while it
// served others, and those for the same file share one stat instead of one system call
// each. A request's arrival is the kernel's receive time of its bytes (Request::received_at);
// one without it stats its path. Receive times are wall-clock times, so a remembered stat
// answers only while the wall clock has kept pace with the monotonic one since it was taken
// (a clock set back would make a later arrival read as an earlier one), and only within
// kStatReuseWindow.

using ClockSource = timespec (*)();  // tests move the clocks

// The wall clock's and a monotonic clock's readings at one moment.
struct ClockReading {
  timespec wall;
  std::chrono::system_clock::time_point time;  // `wall` as a time point
  std::chrono::nanoseconds offset;             // wall less monotonic
};

ClockReading ReadClocks(ClockSource wall, ClockSource monotonic);

// A stat of a path, and the clocks just before it began.
struct SharedStat {
  struct stat info {};
  std::chrono::system_clock::time_point began;
  std::chrono::nanoseconds clock_offset{};

  // Remembers `taken`, a stat that began after `now` was read.
  void Take(const struct stat& taken, const ClockReading& now);
  // Whether a request `received` then (the epoch: unknown) may be answered from this stat.
  bool Answers(std::chrono::system_clock::time_point received, const ClockReading& now) const;
};

}  // namespace http
