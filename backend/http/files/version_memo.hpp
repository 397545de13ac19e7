#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/files/file_version.hpp"

namespace http {

// What the process learns once about each file version, shared by all event loops: when it
// first saw the version (by its own steady clock, so a file stamped in the future still
// rests), and the version's identity entity-tag (content_tag.hpp).
//
// A tag is made once per version for the whole process: a loop that asks while another
// loop is making it waits for that result rather than reading the file again. Loops ask
// when they open a version, not per request (open_file_cache.hpp keeps the answer).
//
// Bound: at most `max_entries` versions, the least recently asked for forgotten first
// (kRememberedVersions). Forgetting costs a hash on the next open and restarts the version's
// rest from then; neither affects what a client sees.
class VersionMemo {
 public:
  using Clock = std::chrono::steady_clock;

  explicit VersionMemo(std::size_t max_entries);
  VersionMemo(const VersionMemo&) = delete;
  VersionMemo& operator=(const VersionMemo&) = delete;

  // When the process first saw `version`; `now` when it is new.
  Clock::time_point FirstSeen(const FileVersion& version, Clock::time_point now);

  // The identity tag of `version`, open as `fd`: remembered, or made by MakeIdentityTag and
  // remembered. Empty when the file turned out not to be `version` while it was read.
  std::string IdentityTag(int fd, const FileVersion& version, Clock::time_point now);

  // The tag of `version`: remembered, or made by `make` and remembered. Should `make` throw,
  // nothing is remembered, the loops waiting for it are woken, and the next asker makes it.
  std::string Tag(const FileVersion& version, Clock::time_point now,
                  const std::function<std::string()>& make);

  std::size_t Entries() const;

 private:
  struct Entry {
    FileVersion version;
    Clock::time_point first_seen;
    std::string tag;
    bool making = false;  // a loop is making the tag; others wait for it
  };
  struct VersionHash {
    std::size_t operator()(const FileVersion& version) const;
  };
  using Order = std::list<Entry>;  // most recently asked for first

  Order::iterator Touch(const FileVersion& version, Clock::time_point now);

  const std::size_t max_entries_;
  mutable std::mutex mutex_;
  std::condition_variable made_;
  Order order_;
  std::unordered_map<FileVersion, Order::iterator, VersionHash> index_;
};

}  // namespace http
