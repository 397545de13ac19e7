#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/files/content_coding.hpp"
#include "http/files/file_version.hpp"

namespace http {

// Encoded forms of files, one entry per (file version, coding), shared by all event loops.
//
// Bound: the bytes of all entries plus a fixed overhead per entry stay within the capacity
// given; the least recently used entries are evicted first, so any number of distinct
// files keeps the cache at its bound. A form larger than an eighth of the capacity is not
// kept, so one huge file cannot flush everything else. Bytes that a response is still
// sending when they are evicted stay alive until that response is done (shared
// ownership); the bound is on what the cache holds.
//
// Sharing: one cache for the process, behind a mutex. With one event loop per core, a
// cache per loop would encode each file once per loop (brotli at the chosen level costs
// about 0.3 s of CPU for a 150 KB script) and hold each form once per loop, dividing the
// useful bound by the number of loops. The lock covers a hash lookup and a list splice,
// well under a microsecond, against tens of microseconds to serve a request, so the loops
// rarely meet on it; a hit copies a shared pointer and allocates nothing.
//
// Versions: a lookup names the version the caller has just read with fstat, so a changed
// file never finds an entry of its old version; those age out by the LRU order.
//
// Making an entry: the first lookup that finds nothing claims the entry (State::kClaimed)
// and must Store or Abandon it; lookups meanwhile see State::kPending and answer in
// identity instead of encoding the same file again. See file_encoder.hpp for who makes it
// and how the first requests are answered.
class CompressedCache {
 public:
  enum class State {
    kEncoded,   // `bytes` holds the encoded form
    kNotWorth,  // the coding saves too little on this version: send identity
    kPending,   // another request's encoding is under way: send identity
    kClaimed,   // nothing yet; this caller must Store or Abandon
  };
  struct Lookup {
    State state;
    std::shared_ptr<const std::string> bytes;
  };

  explicit CompressedCache(std::size_t capacity_bytes);
  CompressedCache(const CompressedCache&) = delete;
  CompressedCache& operator=(const CompressedCache&) = delete;

  Lookup Find(const FileVersion& version, ContentCoding coding);
  // Completes a claim: `bytes` is the encoded form, null when the coding is not worth it.
  void Store(const FileVersion& version, ContentCoding coding,
             std::shared_ptr<const std::string> bytes);
  // Gives a claim up (the file changed while it was read, or the work was refused); the
  // next lookup claims it again.
  void Abandon(const FileVersion& version, ContentCoding coding);

  // Bytes held, fixed overhead per entry included; for tests and statistics.
  std::size_t HeldBytes() const;
  std::size_t Entries() const;

  // Accounting overhead per entry: the list node (104 B), the map node (88 B) and its
  // bucket, rounded up to the allocator's 16-byte steps (glibc, x86-64).
  static constexpr std::size_t kEntryOverhead = 224;

 private:
  struct Key {
    FileVersion version;
    ContentCoding coding;
    friend bool operator==(const Key& a, const Key& b) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  struct Entry {
    Key key;
    State state;
    std::shared_ptr<const std::string> bytes;
  };
  using Order = std::list<Entry>;  // most recently used first; pending entries included

  static std::size_t Cost(const Entry& entry);
  void EvictFor(std::size_t cost);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<Key, Order::iterator, KeyHash> index_;
  std::size_t held_ = 0;
};

}  // namespace http
