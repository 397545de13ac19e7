#include "http/server/loop_chores.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

int runs = 0;
void CountRun() { ++runs; }

// A chore first runs one period after the loop's first tick, then once per period; adding
// it twice does not run it twice.
TEST(LoopChoresTest, RunsOncePerPeriodOnEachLoop) {
  using std::chrono::seconds;
  ASSERT_TRUE(AddLoopChore(CountRun, seconds(10)));
  ASSERT_TRUE(AddLoopChore(CountRun, seconds(10)));
  LoopChoreSchedule loop, other_loop;
  const LoopChoreSchedule::Clock::time_point t0 = LoopChoreSchedule::Clock::now();
  const int expected[] = {0, 0, 1, 1, 2};
  const seconds ticks[] = {seconds(0), seconds(9), seconds(10), seconds(19), seconds(20)};
  for (int i = 0; i < 5; ++i) {
    loop.RunDue(t0 + ticks[i]);
    EXPECT_EQ(runs, expected[i]) << "tick at " << ticks[i].count() << " s";
  }
  other_loop.RunDue(t0 + seconds(20));  // its own first tick
  EXPECT_EQ(runs, 2);
  other_loop.RunDue(t0 + seconds(30));
  EXPECT_EQ(runs, 3);
  loop.RunDue(t0 + seconds(30));
  EXPECT_EQ(runs, 4);  // each loop runs it on its own
}

}  // namespace
}  // namespace http
