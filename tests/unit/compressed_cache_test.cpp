#include "http/files/coding/compressed_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace http {
namespace {

using State = CompressedCache::State;

// The identity tag of the bytes numbered `n`, as long as a real one.
std::string Tag(ino_t n) {
  std::string tag = "\"" + std::to_string(n);
  tag.resize(23, 'x');
  return tag + "\"";
}

std::shared_ptr<const std::string> Bytes(std::size_t size, char fill = 'x') {
  return std::make_shared<const std::string>(size, fill);
}

// Claims and stores an entry of `size` encoded bytes.
void Put(CompressedCache& cache, const std::string& version, std::size_t size,
         ContentCoding coding = ContentCoding::kBrotli) {
  ASSERT_EQ(cache.Find(version, coding).state, State::kClaimed);
  cache.Store(version, coding, Bytes(size));
}

TEST(CompressedCacheTest, ClaimPendingStoreAndAbandon) {
  CompressedCache cache(1 << 20);
  const std::string version = Tag(1);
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
  cache.Store(Tag(99), ContentCoding::kGzip, Bytes(10));
  EXPECT_EQ(cache.Find(Tag(99), ContentCoding::kGzip).state, State::kClaimed);
}

// Any difference in the tag, however small, is another entry: a changed file never finds the
// form of its old bytes.
TEST(CompressedCacheTest, OtherBytesNeverFindTheOldEntry) {
  CompressedCache cache(1 << 20);
  const std::string original = Tag(7);
  Put(cache, original, 500);
  for (std::size_t i = 1; i + 1 < original.size(); ++i) {
    std::string other = original;
    other[i] = other[i] == 'y' ? 'z' : 'y';
    const CompressedCache::Lookup found = cache.Find(other, ContentCoding::kBrotli);
    EXPECT_EQ(found.state, State::kClaimed) << other;
    EXPECT_EQ(found.bytes, nullptr);
  }
  EXPECT_EQ(cache.Find(original, ContentCoding::kBrotli).state, State::kEncoded);
}

TEST(CompressedCacheTest, EvictsLeastRecentlyUsed) {
  constexpr std::size_t kForm = 200;
  constexpr std::size_t kCost = CompressedCache::kEntryOverhead + kForm;
  CompressedCache small(8 * kCost);  // Eight entries fit; a form is exactly an eighth.
  for (ino_t inode = 1; inode <= 8; ++inode) Put(small, Tag(inode), kForm);
  EXPECT_EQ(small.Entries(), 8u);
  // Use 1 and 3 again; the others keep their order 2, 4, 5, 6, 7, 8 (oldest first).
  EXPECT_EQ(small.Find(Tag(1), ContentCoding::kBrotli).state, State::kEncoded);
  EXPECT_EQ(small.Find(Tag(3), ContentCoding::kBrotli).state, State::kEncoded);
  Put(small, Tag(9), kForm);   // Evicts 2.
  Put(small, Tag(10), kForm);  // Evicts 4.
  EXPECT_LE(small.HeldBytes(), 8 * kCost);
  for (ino_t inode : {1, 3, 5, 6, 7, 8, 9, 10}) {
    EXPECT_EQ(small.Find(Tag(inode), ContentCoding::kBrotli).state, State::kEncoded) << inode;
  }
  for (ino_t inode : {2, 4}) {
    EXPECT_EQ(small.Find(Tag(inode), ContentCoding::kBrotli).state, State::kClaimed) << inode;
  }
}

TEST(CompressedCacheTest, BoundHoldsUnderManyDistinctFiles) {
  constexpr std::size_t kCapacity = 256 * 1024;
  CompressedCache cache(kCapacity);
  std::shared_ptr<const std::string> held;
  for (ino_t inode = 1; inode <= 20'000; ++inode) {
    Put(cache, Tag(inode), 1000 + inode % 3000);
    ASSERT_LE(cache.HeldBytes(), kCapacity) << inode;
    if (inode == 5) held = cache.Find(Tag(5), ContentCoding::kBrotli).bytes;
  }
  EXPECT_GE(cache.HeldBytes(), kCapacity / 2);  // Evicts only what it must.
  EXPECT_EQ(cache.Find(Tag(20'000), ContentCoding::kBrotli).state, State::kEncoded);
  // An evicted form stays valid for whoever still sends it.
  EXPECT_EQ(cache.Find(Tag(5), ContentCoding::kBrotli).state, State::kClaimed);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->size(), 1005u);
}

// A form above an eighth of the capacity would flush the others: it is not kept, and the
// version is remembered as one to send in identity.
TEST(CompressedCacheTest, OversizedFormIsNotKept) {
  CompressedCache cache(80 * 1024);
  Put(cache, Tag(1), 1000);
  Put(cache, Tag(2), 10 * 1024);
  EXPECT_EQ(cache.Find(Tag(2), ContentCoding::kBrotli).state, State::kNotWorth);
  EXPECT_EQ(cache.Find(Tag(1), ContentCoding::kBrotli).state, State::kEncoded);
  EXPECT_LE(cache.HeldBytes(), 2 * CompressedCache::kEntryOverhead + 1000);
}

// Event loops on their own threads share the cache while it evicts: every hit is the form
// stored for that very version, and stays whole while its holder sends it however soon it is
// evicted; a claim is held by one thread at a time (claims given up are claimed again); and
// the bound holds throughout.
TEST(CompressedCacheTest, LoopsOnSeveralThreadsShareIt) {
  constexpr std::size_t kCapacity = 64 * 1024;
  constexpr ino_t kFiles = 300;  // about twice what fits
  CompressedCache cache(kCapacity);
  std::array<std::atomic<bool>, kFiles> claimed{};
  std::atomic<int> wrong{0}, double_claims{0}, over_bound{0}, hits{0};
  auto form = [](ino_t inode) { return std::string(100 + inode, static_cast<char>(inode)); };
  std::vector<std::thread> loops;
  for (int loop = 0; loop < 4; ++loop) {
    loops.emplace_back([&, loop] {
      std::vector<std::shared_ptr<const std::string>> sending(8);  // answers still going out
      std::vector<ino_t> sending_inode(8);
      for (int i = 0; i < 20'000; ++i) {
        const auto inode = static_cast<ino_t>((i * 7 + loop) % kFiles);
        const std::string version = Tag(inode);
        const CompressedCache::Lookup found = cache.Find(version, ContentCoding::kZstd);
        if (found.state == State::kClaimed) {
          if (claimed[inode].exchange(true)) ++double_claims;
          std::this_thread::yield();  // the encoding takes a while
          claimed[inode] = false;     // before the entry leaves the pending state
          if (i % 5 == 0) {
            cache.Abandon(version, ContentCoding::kZstd);
          } else {
            cache.Store(version, ContentCoding::kZstd,
                        Bytes(100 + inode, static_cast<char>(inode)));
          }
        } else if (found.state == State::kEncoded) {
          ++hits;
          if (*found.bytes != form(inode)) ++wrong;
          const std::size_t slot = static_cast<std::size_t>(i) % sending.size();
          if (sending[slot] && *sending[slot] != form(sending_inode[slot])) ++wrong;
          sending[slot] = found.bytes;
          sending_inode[slot] = inode;
        }
        if (cache.HeldBytes() > kCapacity) ++over_bound;
      }
      for (std::size_t slot = 0; slot < sending.size(); ++slot) {
        if (sending[slot] && *sending[slot] != form(sending_inode[slot])) ++wrong;
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(double_claims.load(), 0);
  EXPECT_EQ(over_bound.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_GE(cache.HeldBytes(), kCapacity / 2);  // evicts only what it must
}

// A claim's pending entry is never evicted, however much other threads store meanwhile: the
// form made for it is kept when it arrives.
TEST(CompressedCacheTest, PendingEntriesOutliveEvictions) {
  constexpr std::size_t kCapacity = 64 * 1024;
  CompressedCache cache(kCapacity);
  const std::string slow = Tag(100'000);
  ASSERT_EQ(cache.Find(slow, ContentCoding::kBrotli).state, State::kClaimed);
  std::vector<std::thread> loops;
  for (int loop = 0; loop < 2; ++loop) {
    loops.emplace_back([&cache, loop] {
      for (ino_t inode = 1; inode <= 5'000; ++inode) {
        const std::string version = Tag(inode * 2 + static_cast<ino_t>(loop));
        if (cache.Find(version, ContentCoding::kBrotli).state == State::kClaimed) {
          cache.Store(version, ContentCoding::kBrotli, Bytes(1000));
        }
      }
    });
  }
  for (std::thread& loop : loops) loop.join();
  EXPECT_EQ(cache.Find(slow, ContentCoding::kBrotli).state, State::kPending);
  cache.Store(slow, ContentCoding::kBrotli, Bytes(2000, 's'));
  const CompressedCache::Lookup found = cache.Find(slow, ContentCoding::kBrotli);
  ASSERT_EQ(found.state, State::kEncoded);
  EXPECT_EQ(*found.bytes, std::string(2000, 's'));
  EXPECT_LE(cache.HeldBytes(), kCapacity);
}

}  // namespace
}  // namespace http
