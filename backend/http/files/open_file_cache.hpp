#pragma once
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "http/files/open_file.hpp"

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
// One stat of a regular file's path answers every request of the same turn of the event
// loop (as h2o clears its file cache every loop turn): under load a turn holds the requests
// of many connections, and a stat per request would cost one system call each. A turn ends
// when the handler JoinLoopTurn posts runs, which Asio queues behind the handlers of the
// current batch of epoll events and ahead of those of the next. So a change made before a
// turn begins is seen by every request of that turn; one made during a turn may be seen only
// from the next. Only regular files are remembered: a missing path or a directory is stat'ed
// by every request.
//
// Per event loop, without a lock: each loop is one thread, and its requests, and the
// responses that hold entries, run on that thread only. A loop's connections share its
// entries; a file that several loops serve is opened once by each.
//
// Bounds (file_bounds.hpp): at most kOpenFilesPerLoop entries, so as many
// descriptors, and kKeptFileBytesPerLoop bytes of small files, the least recently used
// entries going first. Entries still held by responses are outside the bound until those
// end.
class OpenFileCache {
 public:
  using Clock = timespec (*)();  // CLOCK_REALTIME by default; tests move it.

  OpenFileCache(std::size_t max_entries, std::size_t max_bytes, std::size_t max_file_bytes,
                Clock clock);
  OpenFileCache(const OpenFileCache&) = delete;
  OpenFileCache& operator=(const OpenFileCache&) = delete;

  // Stats `name` into `info`, unless a stat of it as a regular file answers this turn of the
  // loop (JoinLoopTurn). Returns 0 and, when it is a regular file, its entry in `file`
  // (opened and made if the cache had none for this version); for anything else `file` is
  // left null. Otherwise returns the errno value of the failed stat or open. A file of at
  // most `max_file_bytes` is read whole when its entry is made, once its version has settled.
  // `name` is the served root followed, from `root_length` on, by the request path, which
  // decides whether the file is fingerprinted (fingerprint.hpp).
  int Open(const std::string& name, std::size_t root_length, struct stat& info,
           std::shared_ptr<const OpenFile>& file);

  // Lets the stats of regular files that Open makes from now on answer the other Opens of
  // the same turn of `loop`, the event loop this cache is for: posts the end of the turn to
  // it unless that is posted already.
  template <typename Executor>
  void JoinLoopTurn(const Executor& loop) {
    if (turn_->ending) return;
    turn_->ending = true;
    boost::asio::post(loop, TurnEnd(turn_));
  }

  // Drops the entries whose name no longer stats as their version (deleted, replaced,
  // changed) or whose directory has changed since their siblings were looked for: one or
  // two stat(2) per entry.
  void Sweep();

  std::size_t Entries() const { return index_.size(); }
  std::size_t HeldBytes() const { return held_bytes_; }

  // The calling event loop's own cache, with the bounds of file_bounds.hpp.
  static OpenFileCache& ForThisLoop();
  // Sweeps the calling loop's cache: the loop chore (loop_chores.hpp) the file service adds.
  static void SweepThisLoop();

 private:
  struct Turn {
    std::uint64_t number = 1;
    bool ending = false;  // its end is posted
  };
  // The posted end of a turn. It ends the turn when destroyed, run or not, so that a loop
  // destroyed with the handler still queued leaves no turn that never ends; it shares the
  // turn with the cache, which may go first.
  class TurnEnd {
   public:
    explicit TurnEnd(std::shared_ptr<Turn> turn) : turn_(std::move(turn)) {}
    TurnEnd(TurnEnd&&) = default;
    TurnEnd& operator=(TurnEnd&&) = delete;
    ~TurnEnd() {
      if (turn_ == nullptr) return;
      ++turn_->number;
      turn_->ending = false;
    }
    void operator()() const {}

   private:
    std::shared_ptr<Turn> turn_;
  };

  struct Entry {
    std::string name;
    std::shared_ptr<OpenFile> file;
    struct stat info {};          // the stat of `name` that answers turn `stat_turn`
    std::uint64_t stat_turn = 0;  // none
  };
  using Order = std::list<Entry>;  // most recently used first

  int Make(const std::string& name, std::size_t root_length, struct stat& info,
           std::shared_ptr<OpenFile>& made);
  static bool Stale(const Entry& entry);
  void RememberStat(Entry& entry, const struct stat& info);
  void Drop(Order::iterator entry);
  void EvictFor(std::size_t bytes);

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  const std::size_t max_file_bytes_;
  const Clock clock_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // names point into order_
  std::size_t held_bytes_ = 0;
  std::shared_ptr<Turn> turn_ = std::make_shared<Turn>();
};

}  // namespace http
