#include "http/server/loop_chores.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

// A chore first runs one period after the loop's first tick, then once per period; each loop
// runs its own chores on its own schedule.
TEST(LoopChoresTest, RunsOncePerPeriodOnEachLoop) {
  using std::chrono::seconds;
  int runs = 0;
  int other_runs = 0;
  LoopChoreSchedule loop({{[&] { ++runs; }, seconds(10)}});
  LoopChoreSchedule other_loop({{[&] { ++other_runs; }, seconds(10)}});
  const LoopChoreSchedule::Clock::time_point t0 = LoopChoreSchedule::Clock::now();
  const int expected[] = {0, 0, 1, 1, 2};
  const seconds ticks[] = {seconds(0), seconds(9), seconds(10), seconds(19), seconds(20)};
  for (int i = 0; i < 5; ++i) {
    loop.RunDue(t0 + ticks[i]);
    EXPECT_EQ(runs, expected[i]) << "tick at " << ticks[i].count() << " s";
  }
  other_loop.RunDue(t0 + seconds(20));  // its own first tick
  EXPECT_EQ(other_runs, 0);
  other_loop.RunDue(t0 + seconds(30));
  EXPECT_EQ(other_runs, 1);
  loop.RunDue(t0 + seconds(30));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(other_runs, 1);  // each loop runs only its own
}

}  // namespace
}  // namespace http
