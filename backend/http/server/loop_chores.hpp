#pragma once
#include <chrono>
#include <functional>
#include <vector>

namespace http {

// Work an event loop does on its own thread every so often, with no request asking: letting
// go of what a handler keeps for the loop (files deleted since they were opened). Run from
// the loop's once-a-second tick (loop_connections.hpp), so a chore adds no timer and costs
// requests nothing; its period is kept to that tick's resolution.
struct LoopChore {
  std::function<void()> run;
  std::chrono::seconds period{};
};

// Runs on the calling loop the chores of that loop that are due at `now`, given when each
// last ran. A chore first runs one period after the loop's first tick.
class LoopChoreSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LoopChoreSchedule(std::vector<LoopChore> chores)
      : chores_(std::move(chores)), last_run_(chores_.size()) {}
  void RunDue(Clock::time_point now);

 private:
  std::vector<LoopChore> chores_;
  std::vector<Clock::time_point> last_run_;
};

}  // namespace http
