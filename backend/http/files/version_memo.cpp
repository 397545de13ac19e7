#include "http/files/version_memo.hpp"

#include <functional>
#include <iterator>

#include "http/files/content_tag.hpp"
#include "http/files/file_bounds.hpp"

namespace http {
std::size_t VersionMemo::VersionHash::operator()(const FileVersion& version) const {
  return HashOf(version);
}

VersionMemo::VersionMemo(std::size_t max_entries) : max_entries_(max_entries) {}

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
  order_.push_front({version, now, {}, false});
  index_.emplace(version, order_.begin());
  return order_.begin();
}

VersionMemo::Clock::time_point VersionMemo::FirstSeen(const FileVersion& version,
                                                      Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Touch(version, now)->first_seen;
}

std::string VersionMemo::IdentityTag(int fd, const FileVersion& version, Clock::time_point now) {
  return Tag(version, now, [&] { return MakeIdentityTag(fd, version); });
}

std::string VersionMemo::Tag(const FileVersion& version, Clock::time_point now,
                             const std::function<std::string()>& make) {
  std::unique_lock lock(mutex_);
  Order::iterator entry = Touch(version, now);
  while (entry->making) {
    made_.wait(lock);
    entry = Touch(version, now);  // it may have been evicted once made
  }
  if (!entry->tag.empty()) return entry->tag;
  entry->making = true;
  // However making ends, the entry is left not being made and its waiters are woken; a tag
  // is stored only once made whole. Nothing evicts an entry while it is being made, so
  // `entry` still stands.
  struct Done {
    VersionMemo& memo;
    std::unique_lock<std::mutex>& lock;
    Order::iterator entry;
    ~Done() {
      if (!lock.owns_lock()) lock.lock();
      entry->making = false;
      memo.made_.notify_all();
    }
  } done{*this, lock, entry};
  lock.unlock();
  std::string tag = make();
  lock.lock();
  entry->tag = tag;
  return tag;
}

std::size_t VersionMemo::Entries() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

}  // namespace http
