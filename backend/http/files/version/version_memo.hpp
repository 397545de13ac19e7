#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/files/version/file_version.hpp"

namespace http {

// What the process learns once about each file version, shared by all event loops: when it
// first saw the version (by its own steady clock, so a file stamped in the future still
// rests), and the version's identity entity-tag (content_tag.hpp).
//
// A tag is made once per version for the whole process, on hashing threads of the memo's
// own: an event loop never reads a file whole for its tag, and never waits for another
// loop's hash. A loop that finds no tag asks for it (WhenTagged) and is called back once it
// is made; several loops asking for one version share one hash. Loops ask when they open a
// version, not per request (open_file_cache.hpp keeps the answer).
//
// A tag made before the version rested (file_version.hpp's Rested) serves answers only until
// then: the bytes may still have changed under the same stamps, so the tag is made again from
// the bytes once the version has rested, and only that one is strong.
//
// Bound: at most `max_entries` versions, the least recently asked for forgotten first
// (kRememberedVersions). Forgetting costs a hash on the next open and restarts the version's
// rest from then; neither affects what a client sees.
class VersionMemo {
 public:
  using Clock = std::chrono::steady_clock;

  VersionMemo(std::size_t max_entries, std::size_t hashing_threads);
  ~VersionMemo();  // Finishes the hashes in hand; callbacks still waiting are not called.
  VersionMemo(const VersionMemo&) = delete;
  VersionMemo& operator=(const VersionMemo&) = delete;

  // When the process first saw `version`; `now` when it is new.
  Clock::time_point FirstSeen(const FileVersion& version, Clock::time_point now);

  // The identity tag of `version`, made after it had `rested` if so asked; empty when not
  // made yet.
  std::string Tag(const FileVersion& version, bool rested);

  // Calls `done` once Tag(version, rested) may answer: at once when it does, else on a
  // hashing thread after the file open as `fd` (duplicated, so the caller may close it) has
  // been read. Should the file turn out not to be `version`, no tag is stored and `done` is
  // called all the same: the caller's next stat finds the new version.
  void WhenTagged(int fd, const FileVersion& version, bool rested, Clock::time_point now,
                  std::function<void()> done);

  std::size_t Entries() const;

 private:
  struct Entry {
    FileVersion version;
    Clock::time_point first_seen;
    std::string tag;
    bool tag_rested = false;  // `tag` was read once the version had rested
    bool making = false;      // a hashing thread is making the tag; not evicted meanwhile
    std::vector<std::function<void()>> waiting;
  };
  struct VersionHash {
    std::size_t operator()(const FileVersion& version) const;
  };
  using Order = std::list<Entry>;  // most recently asked for first

  Order::iterator Touch(const FileVersion& version, Clock::time_point now);
  void Make(int fd, Order::iterator entry, bool rested);
  // Lets the hashing threads finish what they were given, and joins them.
  void StopHashing();

  const std::size_t max_entries_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<FileVersion, Order::iterator, VersionHash> index_;
  // Last: joined before the entries go. Not an asio::thread_pool: one whose second thread
  // cannot be made (no memory for its stack) blocks in its constructor, joining the first.
  boost::asio::io_context hashing_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> hashing_work_;
  std::vector<std::thread> hashers_;
};

}  // namespace http
