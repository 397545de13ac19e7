#include "http/files/version/version_memo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <exception>
#include <iterator>
#include <utility>

#include "http/files/file_bounds.hpp"
#include "http/files/version/content_tag.hpp"
#include "http/files/version/unique_fd.hpp"

namespace http {

std::size_t VersionMemo::VersionHash::operator()(const FileVersion& version) const {
  return HashOf(version);
}

VersionMemo::VersionMemo(std::size_t max_entries, std::size_t hashing_threads)
    : max_entries_(max_entries), hashing_work_(hashing_.get_executor()) {
  try {
    while (hashers_.size() < hashing_threads) hashers_.emplace_back([this] { hashing_.run(); });
  } catch (...) {
    StopHashing();  // a thread that cannot be made fails the start, which says why
    throw;
  }
}

VersionMemo::~VersionMemo() { StopHashing(); }

void VersionMemo::StopHashing() {
  hashing_work_.reset();
  for (std::thread& hasher : hashers_) hasher.join();
}

// The entry of `version`, made if new, moved to the front; under the lock. Entries whose tag
// is being made are not evicted: their maker stores into them.
VersionMemo::Order::iterator VersionMemo::Touch(const FileVersion& version, Clock::time_point now) {
  if (const auto found = index_.find(version); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second;
  }
  for (auto victim = order_.end(); index_.size() >= max_entries_ && victim != order_.begin();) {
    --victim;
    if (victim->making) continue;
    index_.erase(victim->version);
    victim = order_.erase(victim);
  }
  order_.push_front({version, now, {}, false, false, {}});
  index_.emplace(version, order_.begin());
  return order_.begin();
}

VersionMemo::Clock::time_point VersionMemo::FirstSeen(const FileVersion& version,
                                                      Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Touch(version, now)->first_seen;
}

std::string VersionMemo::Tag(const FileVersion& version, bool rested) {
  std::lock_guard lock(mutex_);
  const auto found = index_.find(version);
  if (found == index_.end()) return {};
  const Entry& entry = *found->second;
  return entry.tag_rested || !rested ? entry.tag : std::string();
}

void VersionMemo::WhenTagged(int fd, const FileVersion& version, bool rested, Clock::time_point now,
                             std::function<void()> done) {
  std::unique_lock lock(mutex_);
  const Order::iterator entry = Touch(version, now);
  if (!entry->tag.empty() && (entry->tag_rested || !rested)) {
    lock.unlock();
    done();
    return;
  }
  entry->waiting.push_back(std::move(done));
  if (entry->making) return;  // its maker calls every waiter back
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  entry->making = true;
  lock.unlock();
  boost::asio::post(hashing_, [this, own, entry, rested] { Make(own, entry, rested); });
}

// On a hashing thread: makes the tag of `entry`'s version from the file open as `fd` (taken
// over), stores it and calls the waiters back. The tag is read after the version rested when
// the asker saw it `rested` or the clocks say so before the read. A descriptor that could not
// be duplicated (-1) reads nothing and stores nothing. The entry is not evicted while it is
// being made, and its version and first sight never change, so they are read without the
// lock.
void VersionMemo::Make(int fd, Order::iterator entry, bool rested) {
  UniqueFd file(fd);
  rested = rested || Rested(entry->version, RealtimeNow(), entry->first_seen, Clock::now());
  std::string tag;
  if (file.get() >= 0) {
    try {
      tag = MakeIdentityTag(file.get(), entry->version);
    } catch (const std::exception&) {
      tag.clear();  // out of memory: nothing stored, the next open asks again
    }
  }
  file.Reset(-1);  // closed before the waiters go on: none of them finds it still open
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (!tag.empty()) {
      entry->tag = std::move(tag);
      entry->tag_rested = rested;
    }
    entry->making = false;
    waiting.swap(entry->waiting);
  }
  for (const auto& done : waiting) done();
}

std::size_t VersionMemo::Entries() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

}  // namespace http
