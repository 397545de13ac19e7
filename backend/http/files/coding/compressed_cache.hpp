#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/files/coding/content_coding.hpp"

namespace http {

// Encoded forms of files, one entry per (identity bytes, coding), shared by all event loops.
// The bytes are named by their strong identity entity-tag (content_tag.hpp), which the
// encoder checks against the bytes it encodes: a form follows from its bytes only, so a
// version that is another only by its stamps (after chmod, cp -a, an identical redeploy)
// finds the forms made for the same bytes before.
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
// A changed file has another tag and never finds an entry of its old bytes; those age out by
// the LRU order.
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

  // `tag`: the strong identity tag of the bytes whose form is looked for.
  Lookup Find(std::string_view tag, ContentCoding coding);
  // Completes a claim: `bytes` is the encoded form, null when the coding is not worth it.
  void Store(std::string_view tag, ContentCoding coding, std::shared_ptr<const std::string> bytes);
  // Gives a claim up (the file changed while it was read, or the work was refused); the
  // next lookup claims it again.
  void Abandon(std::string_view tag, ContentCoding coding);

  // Bytes held, fixed overhead per entry included; for tests and statistics.
  std::size_t HeldBytes() const;
  std::size_t Entries() const;

  // Accounting overhead per entry: the list node (80 B) and the map node (64 B), each with a
  // copy of the 24-character tag on the heap (32 B), and the map's bucket, rounded up to the
  // allocator's 16-byte steps (glibc, x86-64).
  static constexpr std::size_t kEntryOverhead = 224;

 private:
  struct Key {
    std::string tag;
    ContentCoding coding;
  };
  // A lookup's key, which allocates nothing.
  struct KeyView {
    std::string_view tag;
    ContentCoding coding;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const KeyView& key) const;
    std::size_t operator()(const Key& key) const { return (*this)(KeyView{key.tag, key.coding}); }
  };
  struct KeyEqual {
    using is_transparent = void;
    static KeyView View(const Key& key) { return {key.tag, key.coding}; }
    static KeyView View(const KeyView& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return View(a).tag == View(b).tag && View(a).coding == View(b).coding;
    }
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
  std::unordered_map<Key, Order::iterator, KeyHash, KeyEqual> index_;
  std::size_t held_ = 0;
};

}  // namespace http
