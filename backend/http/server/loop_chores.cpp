#include "http/server/loop_chores.hpp"

#include <atomic>
#include <mutex>

namespace http {
namespace {

struct Chore {
  LoopChore run = nullptr;
  std::chrono::seconds period{};
};

// Each written once, under the mutex, before the count that covers it is published; loops
// read the count, then only the chores it covers.
Chore chores[kMaxLoopChores];
std::atomic<std::size_t> chore_count{0};
std::mutex adding;

}  // namespace

bool AddLoopChore(LoopChore chore, std::chrono::seconds period) {
  std::lock_guard lock(adding);
  const std::size_t count = chore_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    if (chores[i].run == chore) return true;
  }
  if (count == kMaxLoopChores) return false;
  chores[count].period = period;
  chores[count].run = chore;
  chore_count.store(count + 1, std::memory_order_release);
  return true;
}

void LoopChoreSchedule::RunDue(Clock::time_point now) {
  const std::size_t count = chore_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i) {
    if (last_run_[i] == Clock::time_point{}) last_run_[i] = now;  // a period from the first tick
    if (now - last_run_[i] < chores[i].period) continue;
    last_run_[i] = now;
    chores[i].run();
  }
}

}  // namespace http
