#include "http/memory/spare_objects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/fresh_thread.hpp"

namespace {

// Counts the objects alive, so a test sees which releases keep an object and which end it.
struct Tracked {
  explicit Tracked(int& live, int tag) : live(live), tag(tag) { ++live; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { --live; }
  int& live;
  int tag;
  std::string storage;
};
constexpr std::size_t kMaxSpare = 2;
using Objects = http::SpareObjects<Tracked, kMaxSpare>;

using testing_support::OnFreshThread;

// The counters outlive the threads: what a thread keeps is destroyed only when it ends.
TEST(SpareObjectsTest, ReleasedObjectIsKeptWholeForTheNextTakeOnItsThread) {
  int live = 0;
  int elsewhere = 0;
  OnFreshThread([&] {
    Objects::Ptr first = Objects::Take(live, 1);
    first->storage.assign(1000, 'x');
    const Tracked* kept = first.get();
    first.reset();
    EXPECT_EQ(live, 1);  // kept, not destroyed

    Objects::Ptr second = Objects::Take(live, 2);
    EXPECT_EQ(second.get(), kept);
    EXPECT_EQ(second->tag, 1);  // as its last user left it: not made again
    EXPECT_EQ(second->storage.size(), 1000u);

    // The kept objects belong to the thread that released them.
    second.reset();
    const Tracked* taken_elsewhere = nullptr;
    std::thread([&] {
      Objects::Ptr object = Objects::Take(elsewhere, 3);
      taken_elsewhere = object.get();
      EXPECT_EQ(object->tag, 3);
    }).join();
    EXPECT_NE(taken_elsewhere, kept);
    EXPECT_EQ(elsewhere, 0);  // kept by the other thread, and gone with it
    EXPECT_EQ(live, 1);
  });
  EXPECT_EQ(live, 0);
}

TEST(SpareObjectsTest, KeepsNoMoreThanItsBoundAndDestroysTheRest) {
  int live = 0;
  OnFreshThread([&] {
    std::vector<Objects::Ptr> busy;
    for (int tag = 0; tag < 5; ++tag) busy.push_back(Objects::Take(live, tag));
    EXPECT_EQ(live, 5);
    busy.clear();
    EXPECT_EQ(live, static_cast<int>(kMaxSpare));
  });
  EXPECT_EQ(live, 0);
}

}  // namespace
