#include "http/memory/spare_buffers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr http::SpareBounds kBounds{16 * 1024};

// A buffer kept for the next request keeps its storage, empty, unless one request grew it
// past the bound; several containers of different kinds are trimmed at once.
TEST(SpareBuffersTest, KeepsOrdinaryStorageEmptyAndFreesWhatGrewPastTheBound) {
  std::string ordinary(4000, 'a');
  std::string huge(kBounds.bytes + 1, 'b');
  std::vector<int> entries(kBounds.bytes / sizeof(int), 7);  // exactly at the bound
  const std::size_t ordinary_capacity = ordinary.capacity();
  const std::size_t entries_capacity = entries.capacity();

  http::KeepWithin(kBounds, ordinary, huge, entries);

  EXPECT_TRUE(ordinary.empty());
  EXPECT_EQ(ordinary.capacity(), ordinary_capacity);
  EXPECT_TRUE(huge.empty());
  EXPECT_EQ(huge.capacity(), std::string().capacity());
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(entries.capacity(), entries_capacity);
}

}  // namespace
