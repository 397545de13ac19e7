#include "http/memory/spare_objects.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Counts the objects alive, so a test sees which give-backs keep an object and which end it.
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

// The counters outlive the pools: what a pool keeps is destroyed only with it.
TEST(SpareObjectsTest, ObjectGivenBackIsKeptWholeForTheNextTakeFromItsPool) {
  int live = 0;
  int elsewhere = 0;
  {
    Objects pool;
    std::unique_ptr<Tracked> first = pool.Take(live, 1);
    first->storage.assign(1000, 'x');
    const Tracked* kept = first.get();
    pool.GiveBack(std::move(first));
    EXPECT_EQ(live, 1);  // kept, not destroyed

    std::unique_ptr<Tracked> second = pool.Take(live, 2);
    EXPECT_EQ(second.get(), kept);
    EXPECT_EQ(second->tag, 1);  // as its last user left it: not made again
    EXPECT_EQ(second->storage.size(), 1000u);

    // The kept objects belong to the pool (one loop's) they were given back to.
    pool.GiveBack(std::move(second));
    {
      Objects other;
      std::unique_ptr<Tracked> object = other.Take(elsewhere, 3);
      EXPECT_NE(object.get(), kept);
      EXPECT_EQ(object->tag, 3);
      other.GiveBack(std::move(object));
      EXPECT_EQ(elsewhere, 1);
    }
    EXPECT_EQ(elsewhere, 0);  // kept by the other pool, and gone with it
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(SpareObjectsTest, KeepsNoMoreThanItsBoundAndDestroysTheRest) {
  int live = 0;
  {
    Objects pool;
    std::vector<std::unique_ptr<Tracked>> busy;
    for (int tag = 0; tag < 5; ++tag) busy.push_back(pool.Take(live, tag));
    EXPECT_EQ(live, 5);
    for (std::unique_ptr<Tracked>& object : busy) pool.GiveBack(std::move(object));
    EXPECT_EQ(live, static_cast<int>(kMaxSpare));
    pool.GiveBack(nullptr);  // a connection that held none
    EXPECT_EQ(live, static_cast<int>(kMaxSpare));
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
