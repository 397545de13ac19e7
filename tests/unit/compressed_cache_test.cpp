#include "http/files/compressed_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

using State = CompressedCache::State;

FileVersion Version(ino_t inode) {
  FileVersion version;
  version.device = 2049;
  version.inode = inode;
  version.size = 1000;
  version.modified = {1'700'000'000, 123'456'789};
  version.changed = {1'700'000'000, 123'456'789};
  return version;
}

std::shared_ptr<const std::string> Bytes(std::size_t size, char fill = 'x') {
  return std::make_shared<const std::string>(size, fill);
}

// Claims and stores an entry of `size` encoded bytes.
void Put(CompressedCache& cache, const FileVersion& version, std::size_t size,
         ContentCoding coding = ContentCoding::kBrotli) {
  ASSERT_EQ(cache.Find(version, coding).state, State::kClaimed);
  cache.Store(version, coding, Bytes(size));
}

TEST(CompressedCacheTest, ClaimPendingStoreAndAbandon) {
  CompressedCache cache(1 << 20);
  const FileVersion version = Version(1);
  EXPECT_EQ(cache.Find(version, ContentCoding::kGzip).state, State::kClaimed);
  EXPECT_EQ(cache.Find(version, ContentCoding::kGzip).state, State::kPending);
  cache.Abandon(version, ContentCoding::kGzip);
  EXPECT_EQ(cache.Find(version, ContentCoding::kGzip).state, State::kClaimed);
  cache.Store(version, ContentCoding::kGzip, Bytes(300, 'g'));
  const CompressedCache::Lookup hit = cache.Find(version, ContentCoding::kGzip);
  EXPECT_EQ(hit.state, State::kEncoded);
  ASSERT_NE(hit.bytes, nullptr);
  EXPECT_EQ(*hit.bytes, std::string(300, 'g'));

  // Each coding is an entry of its own; "not worth it" is remembered.
  EXPECT_EQ(cache.Find(version, ContentCoding::kZstd).state, State::kClaimed);
  cache.Store(version, ContentCoding::kZstd, nullptr);
  EXPECT_EQ(cache.Find(version, ContentCoding::kZstd).state, State::kNotWorth);
  EXPECT_EQ(cache.Find(version, ContentCoding::kZstd).bytes, nullptr);

  // Store and Abandon touch only claimed entries.
  cache.Store(version, ContentCoding::kGzip, Bytes(10, 'h'));
  cache.Abandon(version, ContentCoding::kGzip);
  EXPECT_EQ(*cache.Find(version, ContentCoding::kGzip).bytes, std::string(300, 'g'));
  cache.Store(Version(99), ContentCoding::kGzip, Bytes(10));
  EXPECT_EQ(cache.Find(Version(99), ContentCoding::kGzip).state, State::kClaimed);
}

// Any difference in the version, however small, is another entry: a changed file never
// finds the form of its old bytes.
TEST(CompressedCacheTest, ChangedVersionNeverFindsTheOldEntry) {
  CompressedCache cache(1 << 20);
  const FileVersion original = Version(7);
  Put(cache, original, 500);
  FileVersion changed[7] = {original, original, original, original, original, original, original};
  changed[0].device += 1;
  changed[1].inode += 1;
  changed[2].size += 1;
  changed[3].modified.tv_sec += 1;
  changed[4].modified.tv_nsec += 1;
  changed[5].changed.tv_sec += 1;
  changed[6].changed.tv_nsec += 1;
  for (const FileVersion& version : changed) {
    EXPECT_FALSE(version == original);
    const CompressedCache::Lookup found = cache.Find(version, ContentCoding::kBrotli);
    EXPECT_EQ(found.state, State::kClaimed);
    EXPECT_EQ(found.bytes, nullptr);
  }
  EXPECT_EQ(cache.Find(original, ContentCoding::kBrotli).state, State::kEncoded);
}

TEST(CompressedCacheTest, EvictsLeastRecentlyUsed) {
  constexpr std::size_t kForm = 200;
  constexpr std::size_t kCost = CompressedCache::kEntryOverhead + kForm;
  CompressedCache small(8 * kCost);  // Eight entries fit; a form is exactly an eighth.
  for (ino_t inode = 1; inode <= 8; ++inode) Put(small, Version(inode), kForm);
  EXPECT_EQ(small.Entries(), 8u);
  // Use 1 and 3 again; the others keep their order 2, 4, 5, 6, 7, 8 (oldest first).
  EXPECT_EQ(small.Find(Version(1), ContentCoding::kBrotli).state, State::kEncoded);
  EXPECT_EQ(small.Find(Version(3), ContentCoding::kBrotli).state, State::kEncoded);
  Put(small, Version(9), kForm);   // Evicts 2.
  Put(small, Version(10), kForm);  // Evicts 4.
  EXPECT_LE(small.HeldBytes(), 8 * kCost);
  for (ino_t inode : {1, 3, 5, 6, 7, 8, 9, 10}) {
    EXPECT_EQ(small.Find(Version(inode), ContentCoding::kBrotli).state, State::kEncoded) << inode;
  }
  for (ino_t inode : {2, 4}) {
    EXPECT_EQ(small.Find(Version(inode), ContentCoding::kBrotli).state, State::kClaimed) << inode;
  }
}

TEST(CompressedCacheTest, BoundHoldsUnderManyDistinctFiles) {
  constexpr std::size_t kCapacity = 256 * 1024;
  CompressedCache cache(kCapacity);
  std::shared_ptr<const std::string> held;
  for (ino_t inode = 1; inode <= 20'000; ++inode) {
    Put(cache, Version(inode), 1000 + inode % 3000);
    ASSERT_LE(cache.HeldBytes(), kCapacity) << inode;
    if (inode == 5) held = cache.Find(Version(5), ContentCoding::kBrotli).bytes;
  }
  EXPECT_GE(cache.HeldBytes(), kCapacity / 2);  // Evicts only what it must.
  EXPECT_EQ(cache.Find(Version(20'000), ContentCoding::kBrotli).state, State::kEncoded);
  // An evicted form stays valid for whoever still sends it.
  EXPECT_EQ(cache.Find(Version(5), ContentCoding::kBrotli).state, State::kClaimed);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->size(), 1005u);
}

// A form above an eighth of the capacity would flush the others: it is not kept, and the
// version is remembered as one to send in identity.
TEST(CompressedCacheTest, OversizedFormIsNotKept) {
  CompressedCache cache(80 * 1024);
  Put(cache, Version(1), 1000);
  Put(cache, Version(2), 10 * 1024);
  EXPECT_EQ(cache.Find(Version(2), ContentCoding::kBrotli).state, State::kNotWorth);
  EXPECT_EQ(cache.Find(Version(1), ContentCoding::kBrotli).state, State::kEncoded);
  EXPECT_LE(cache.HeldBytes(), 2 * CompressedCache::kEntryOverhead + 1000);
}

// Event loops on their own threads share the cache: every hit is the form stored for that
// very version, claims are exclusive, and the bound holds throughout.
TEST(CompressedCacheTest, LoopsOnSeveralThreadsShareIt) {
  constexpr std::size_t kCapacity = 64 * 1024;
  CompressedCache cache(kCapacity);
  std::atomic<int> wrong{0};
  std::vector<std::thread> loops;
  for (int loop = 0; loop < 4; ++loop) {
    loops.emplace_back([&cache, &wrong, loop] {
      for (int i = 0; i < 20'000; ++i) {
        const auto inode = static_cast<ino_t>((i * 7 + loop) % 300);
        const FileVersion version = Version(inode);
        const CompressedCache::Lookup found = cache.Find(version, ContentCoding::kZstd);
        if (found.state == State::kClaimed) {
          cache.Store(version, ContentCoding::kZstd, Bytes(100 + inode, static_cast<char>(inode)));
        } else if (found.state == State::kEncoded &&
                   *found.bytes != std::string(100 + inode, static_cast<char>(inode))) {
          ++wrong;
        }
        if (cache.HeldBytes() > kCapacity) ++wrong;
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace http
