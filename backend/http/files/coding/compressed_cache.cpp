/*
 * Keeps encoded forms in a list ordered by last use, with a hash index pointing at its nodes, both
 * guarded by one mutex. A miss in Find inserts a pending entry that the caller then completes with
 * Store or removes with Abandon. held_ follows each insertion, completion and removal, and
 * EvictFor uses it to make room from the old end of the list.
 */
#include "http/files/coding/compressed_cache.hpp"

#include <functional>
#include <utility>

#include "http/files/file_bounds.hpp"

namespace http {

std::size_t CompressedCache::KeyHash::operator()(const KeyView& key) const {
  // Four codings: the coding takes the two low bits.
  return std::hash<std::string_view>{}(key.tag) * 4 + static_cast<std::size_t>(key.coding);
}

CompressedCache::CompressedCache(std::size_t capacity_bytes) : capacity_(capacity_bytes) {}

std::size_t CompressedCache::Cost(const Entry& entry) {
  return kEntryOverhead + (entry.bytes ? entry.bytes->size() : 0);
}

CompressedCache::Lookup CompressedCache::Find(std::string_view tag, ContentCoding coding) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(KeyView{tag, coding}); found != index_.end()) {
    // Splicing moves the node without invalidating the iterator kept in index_.
    order_.splice(order_.begin(), order_, found->second);
    const Entry& entry = *found->second;
    return {entry.state, entry.bytes};
  }
  EvictFor(kEntryOverhead);
  // The entry is stored as pending while its maker alone is told kClaimed, so later lookups do not
  // start the same work.
  order_.push_front({Key{std::string(tag), coding}, State::kPending, nullptr});
  index_.emplace(order_.front().key, order_.begin());
  held_ += kEntryOverhead;
  return {State::kClaimed, nullptr};
}

void CompressedCache::Store(std::string_view tag, ContentCoding coding,
                            std::shared_ptr<const std::string> bytes) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(KeyView{tag, coding});
  // Without a pending claim the bytes are dropped, so a finished entry is never overwritten.
  if (found == index_.end() || found->second->state != State::kPending) return;
  const Order::iterator entry = found->second;
  const std::size_t added = bytes ? bytes->size() : 0;
  // With a capacity of 1 MiB the limit is 131072, so a form of up to 130848 bytes is kept.
  if (kEntryOverhead + added > capacity_ / 8) {
    // Too large to keep: remembered as not worth encoding, so it is not tried again.
    bytes = nullptr;
  } else {
    // Runs while the entry is still pending, so it cannot evict itself; its overhead was already
    // counted in Find.
    EvictFor(added);
    held_ += added;
  }
  entry->state = bytes ? State::kEncoded : State::kNotWorth;
  entry->bytes = std::move(bytes);
  order_.splice(order_.begin(), order_, entry);
}

void CompressedCache::Abandon(std::string_view tag, ContentCoding coding) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(KeyView{tag, coding});
  if (found == index_.end() || found->second->state != State::kPending) return;
  held_ -= Cost(*found->second);
  order_.erase(found->second);
  index_.erase(found);
}

// Evicts least recently used entries, pending ones excepted (their makers will Store into
// them), until `cost` more bytes fit.
void CompressedCache::EvictFor(std::size_t cost) {
  // The caller holds the mutex. The walk goes from the least recently used end towards the front.
  auto victim = order_.end();
  while (held_ + cost > capacity_ && victim != order_.begin()) {
    --victim;
    if (victim->state == State::kPending) continue;
    held_ -= Cost(*victim);
    // The key lives in the list node, so the index entry has to go before the node does.
    index_.erase(victim->key);
    victim = order_.erase(victim);
  }
}

std::size_t CompressedCache::HeldBytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t CompressedCache::Entries() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

}  // namespace http
