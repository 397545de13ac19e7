#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "http/files/open/open_file.hpp"
#include "http/files/version/file_version.hpp"
#include "http/files/version/stat_sharing.hpp"
#include "http/files/version/version_memo.hpp"

namespace http {

// The regular files one event loop serves, kept open between requests.
//
// Every request looks its file up with one stat(2) of the path, and an entry answers only
// when that stat shows the very version it was opened at (device, inode, size, modification
// and status-change times to the nanosecond): a file edited in place, replaced by a rename,
// deleted or turned into something else is seen on the next request, while an unchanged one
// costs no open, fstat or close. A stat that fails drops the entry, and so does the sweep
// each loop runs every kOpenFileSweepPeriod for entries no request names again (Sweep), so
// a deleted or replaced file's space is not held.
//
// A request that arrived before the last stat of its path began may be answered from that
// stat (stat_sharing.hpp). What an entry decides about its version's representation (type,
// tags) is in version_values.hpp, and about its siblings in siblings.hpp.
//
// Per event loop, without a lock: each loop is one thread, and its requests, and the
// responses that hold entries, run on that thread only. A loop's connections share its
// entries; a file that several loops serve is opened once by each.
//
// Bounds (file_bounds.hpp, sized to the box by the server's start): at most max_entries
// entries, so as many descriptors, and max_bytes bytes of small files, the least recently used
// entries going first. Entries still held by responses are outside the bound until those
// end.
class OpenFileCache {
 public:
  using Clock = ClockSource;

  // `clock` is the wall clock (CLOCK_REALTIME), `monotonic_clock` one no one sets.
  // `versions` is the process's memo of file versions.
  OpenFileCache(VersionMemo& versions, std::size_t max_entries, std::size_t max_bytes,
                std::size_t max_file_bytes, Clock clock, Clock monotonic_clock = MonotonicNow);
  OpenFileCache(const OpenFileCache&) = delete;
  OpenFileCache& operator=(const OpenFileCache&) = delete;

  // Stats `name` into `info`, unless a request `received` before the last stat of `name`
  // began may use that stat (see above; the epoch: unknown, stat). Returns 0 and, when it is
  // a regular file, its entry in `file` (opened and made if the cache had none for this
  // version); for anything else `file` is left null. Otherwise returns the errno value of the
  // failed stat or open. A file of at most `max_file_bytes` is read whole when its entry is
  // made, once its version has settled. `name` is the served root followed, from
  // `root_length` on, by the request path, which decides whether the file is fingerprinted
  // (fingerprint.hpp). An entry whose version the process's memo has no tag for yet comes
  // back untagged (Untagged) and is not kept: the caller has the tag made
  // (VersionMemo::WhenTagged) and opens the file again.
  int Open(const std::string& name, std::size_t root_length, struct stat& info,
           std::shared_ptr<const OpenFile>& file,
           std::chrono::system_clock::time_point received = {});

  // Drops the entries whose name no longer stats as their version (deleted, replaced,
  // changed) or whose directory has changed since their siblings were looked for: one or
  // two stat(2) per entry.
  void Sweep();

  // Whether `file`, as Open gave it, waits for its version's tag.
  static bool Untagged(const OpenFile& file) { return file.fields.entity_tag.empty(); }

  std::size_t Entries() const { return index_.size(); }
  std::size_t HeldBytes() const { return held_bytes_; }
  // The memo of file versions whose tags the entries take.
  VersionMemo& versions() const { return versions_; }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<OpenFile> file;
    SharedStat stat;  // the last stat of `name`, which showed `file`'s version
  };
  using Order = std::list<Entry>;  // most recently used first

  int Make(const std::string& name, std::size_t root_length, struct stat& info,
           std::shared_ptr<OpenFile>& made);
  static bool Stale(const Entry& entry);
  void Drop(Order::iterator entry);
  void EvictFor(std::size_t bytes);

  VersionMemo& versions_;
  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  const std::size_t max_file_bytes_;
  const Clock clock_;
  const Clock monotonic_clock_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // names point into order_
  std::size_t held_bytes_ = 0;
};

}  // namespace http
