#include "http/memory/spare_buffers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fresh_thread.hpp"

namespace {

using http::GiveToSpares;
using http::TakeFromSpares;

using testing_support::OnFreshThread;

TEST(SpareBuffersTest, StorageGoesFromOneOwnerToTheNextAndOnlyOnce) {
  OnFreshThread([] {
    std::string first(1000, 'x');
    const char* storage = first.data();
    GiveToSpares(first);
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
    GiveToSpares(spare);
    std::vector<int> own(10);
    const int* storage = own.data();
    TakeFromSpares(own);
    EXPECT_EQ(own.data(), storage);  // already had storage: the spare stays for others

    std::string huge(1 << 20, 'x');
    GiveToSpares(huge);
    EXPECT_EQ(huge.capacity(), std::string().capacity());
    std::string next;
    TakeFromSpares(next);
    EXPECT_LT(next.capacity(), std::size_t{1} << 20);
  });
}

}  // namespace
