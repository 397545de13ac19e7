#include "http/memory/spare_objects.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <new>

#include "support/fresh_thread.hpp"

namespace {

// Records its construction and destruction, so a test sees that releasing an object ends
// its life while its memory stays with the thread.
struct Tracked {
  explicit Tracked(int& live, int tag) : live(live), tag(tag) { ++live; }
  ~Tracked() { --live; }
  int& live;
  int tag;
  std::array<char, 200> payload{};
};
using Objects = http::SpareObjects<Tracked, 4>;

using testing_support::OnFreshThread;

TEST(SpareObjectsTest, ReleaseDestroysTheObjectAndTheNextMakeReusesItsMemory) {
  OnFreshThread([] {
    int live = 0;
    Objects::Ptr first = Objects::Make(live, 1);
    EXPECT_EQ(first->tag, 1);
    EXPECT_EQ(live, 1);
    void* memory = first.get();
    first.reset();
    EXPECT_EQ(live, 0);

    // A plain allocation of the same size would take the block if the thread had freed it.
    std::unique_ptr<char[]> other(new char[sizeof(Tracked)]);
    Objects::Ptr second = Objects::Make(live, 2);
    EXPECT_EQ(second.get(), memory);
    EXPECT_EQ(second->tag, 2);  // constructed anew in the kept memory
    EXPECT_EQ(live, 1);

    // The spares belong to the thread that released them.
    void* released = second.get();
    second.reset();
    void* made_elsewhere = nullptr;
    std::thread([&] {
      int elsewhere = 0;
      Objects::Ptr object = Objects::Make(elsewhere, 3);
      made_elsewhere = object.get();
      object.reset();
    }).join();
    EXPECT_NE(made_elsewhere, released);
  });
}

}  // namespace
