#include "http/memory/spare_buffers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using http::GiveToSpares;
using http::TakeFromSpares;

constexpr http::SpareBounds kBounds{2, 16 * 1024};

// Each test runs on its own thread so that it starts with no spares.
template <typename Test>
void OnFreshThread(Test test) {
  std::thread(test).join();
}

TEST(SpareBuffersTest, StorageGoesFromOneOwnerToTheNextAndOnlyOnce) {
  OnFreshThread([] {
    std::string first(1000, 'x');
    const char* storage = first.data();
    GiveToSpares(kBounds, first);
    EXPECT_TRUE(first.empty());
    EXPECT_NE(first.data(), storage);  // the giver keeps nothing it could still write to

    std::string second;
    TakeFromSpares(second);
    EXPECT_EQ(second.data(), storage);
    EXPECT_TRUE(second.empty());
    EXPECT_GE(second.capacity(), 1000u);

    std::string third;
    TakeFromSpares(third);
    EXPECT_NE(third.data(), storage);
    EXPECT_EQ(third.capacity(), std::string().capacity());
  });
}

TEST(SpareBuffersTest, OwnStorageIsKeptAndHugeBuffersAreFreed) {
  OnFreshThread([] {
    std::vector<int> spare(100);
    GiveToSpares(kBounds, spare);
    std::vector<int> own(10);
    const int* storage = own.data();
    TakeFromSpares(own);
    EXPECT_EQ(own.data(), storage);  // already had storage: the spare stays for others

    std::string huge(kBounds.bytes + 1, 'x');
    GiveToSpares(kBounds, huge);
    EXPECT_EQ(huge.capacity(), std::string().capacity());
    std::string next;
    TakeFromSpares(next);
    EXPECT_LE(next.capacity(), kBounds.bytes);
  });
}

TEST(SpareBuffersTest, KeepsNoMoreBuffersThanItsBoundAllows) {
  OnFreshThread([] {
    std::vector<std::string> given(kBounds.buffers + 1, std::string(100, 'x'));
    for (std::string& buffer : given) GiveToSpares(kBounds, buffer);
    std::vector<std::string> taken(kBounds.buffers + 1);
    for (std::string& buffer : taken) TakeFromSpares(buffer);
    for (std::size_t i = 0; i < kBounds.buffers; ++i) EXPECT_GE(taken[i].capacity(), 100u) << i;
    EXPECT_EQ(taken.back().capacity(), std::string().capacity());
  });
}

}  // namespace
