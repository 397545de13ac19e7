#pragma once
#include <chrono>
#include <cstddef>

namespace http {

// Work every event loop does on its own thread every so often, with no request asking:
// letting go of what a handler keeps per loop (files deleted since they were opened). Run
// from the loop's once-a-second tick (loop_connections.hpp), so a chore adds no timer and
// costs requests nothing; its period is kept to that tick's resolution.
using LoopChore = void (*)();

// Registers `chore` to run on every loop about once per `period`. Called by handlers as
// they are made, before or while loops run; at most kMaxLoopChores distinct chores, and a
// chore registered twice runs once. Returns false when there is no room.
bool AddLoopChore(LoopChore chore, std::chrono::seconds period);

inline constexpr std::size_t kMaxLoopChores = 4;

// Runs on the calling loop the chores due at `now`, given when each last ran on this loop.
class LoopChoreSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  void RunDue(Clock::time_point now);

 private:
  Clock::time_point last_run_[kMaxLoopChores]{};
};

}  // namespace http
