#include "http/server/loop_chores.hpp"

namespace http {

void LoopChoreSchedule::RunDue(Clock::time_point now) {
  for (std::size_t i = 0; i < chores_.size(); ++i) {
    if (last_run_[i] == Clock::time_point{}) last_run_[i] = now;  // a period from the first tick
    if (now - last_run_[i] < chores_[i].period) continue;
    last_run_[i] = now;
    chores_[i].run();
  }
}

}  // namespace http
