#include "http/files/open/open_file_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "http/files/file_bounds.hpp"
#include "http/files/open/siblings.hpp"
#include "http/files/open/version_values.hpp"
#include "http/files/version/version_memo.hpp"

namespace http {
namespace {

// Reads the whole of `file` into its bytes. They are kept only if the file is still the
// version it was opened at once they are read: a settled version changes its stamps with
// any write, so bytes read in one version are that version's bytes.
void KeepBytes(OpenFile& file) {
  const auto size = static_cast<std::size_t>(file.version.size);
  struct stat after {};
  file.bytes_kept = ReadFromStart(file.fd.get(), size, file.bytes) &&
                    ::fstat(file.fd.get(), &after) == 0 && FileVersion::Of(after) == file.version;
  if (!file.bytes_kept) std::string().swap(file.bytes);
}

}  // namespace

OpenFileCache::OpenFileCache(VersionMemo& versions, std::size_t max_entries, std::size_t max_bytes,
                             std::size_t max_file_bytes, Clock clock, Clock monotonic_clock)
    : versions_(versions),
      max_entries_(max_entries),
      max_bytes_(max_bytes),
      max_file_bytes_(std::min(max_file_bytes, max_bytes)),
      clock_(clock),
      monotonic_clock_(monotonic_clock) {}

int OpenFileCache::Open(const std::string& name, std::size_t root_length, struct stat& info,
                        std::shared_ptr<const OpenFile>& file,
                        std::chrono::system_clock::time_point received) {
  file.reset();
  const auto found = index_.find(name);
  const ClockReading now = ReadClocks(clock_, monotonic_clock_);
  const bool remembered = found != index_.end() && found->second->stat.Answers(received, now);
  int error = 0;
  if (remembered) {
    info = found->second->stat.info;
  } else if (::stat(name.c_str(), &info) != 0) {
    error = errno;
  }
  if (error != 0 || !S_ISREG(info.st_mode)) {
    if (found != index_.end()) Drop(found->second);
    return error;
  }
  if (found != index_.end()) {
    const Order::iterator entry = found->second;
    const OpenFile& kept = *entry->file;
    if (kept.version == FileVersion::Of(info) &&
        !(kept.provisional &&
          Rested(kept.version, now.wall, kept.first_seen, std::chrono::steady_clock::now()))) {
      order_.splice(order_.begin(), order_, entry);
      if (!remembered) entry->stat.Take(info, now);
      file = entry->file;
      return 0;
    }
    Drop(entry);
  }
  std::shared_ptr<OpenFile> made;
  if (const int failed = Make(name, root_length, info, made); failed != 0 || made == nullptr)
    return failed;
  if (Untagged(*made)) {
    file = std::move(made);
    return 0;
  }
  EvictFor(made->bytes.size());
  order_.push_front({name, made, {}});
  order_.front().stat.Take(info, now);  // Make's fstat of the opened file came after `now`
  index_.emplace(order_.front().name, order_.begin());
  held_bytes_ += made->bytes.size();
  file = std::move(made);
  return 0;
}

int OpenFileCache::Make(const std::string& name, std::size_t root_length, struct stat& info,
                        std::shared_ptr<OpenFile>& made) {
  // O_NONBLOCK: a FIFO put in the path's place since the stat must not stall the event loop.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;  // replaced since the stat: answered as what it is now

  auto file = std::make_shared<OpenFile>();
  file->version = FileVersion::Of(info);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!DecideType(name, fd.get(), size, *file)) return errno;
  file->fd = std::move(fd);
  const VersionMemo::Clock::time_point now = VersionMemo::Clock::now();
  file->first_seen = versions_.FirstSeen(file->version, now);
  // What a rested version keeps (its bytes, its tag) is made again once it has rested.
  file->provisional = !Rested(file->version, clock_(), file->first_seen, now);
  if (!TagVersion(versions_, *file, name, root_length)) {
    made = std::move(file);  // untagged: handed out once, not kept
    return 0;
  }
  LookForSiblings(name, info, *file);
  DescribeVersion(*file);
  if (!file->provisional && size <= max_file_bytes_) KeepBytes(*file);
  made = std::move(file);
  return 0;
}

void OpenFileCache::Drop(Order::iterator entry) {
  held_bytes_ -= entry->file->bytes.size();
  index_.erase(entry->name);
  order_.erase(entry);
}

void OpenFileCache::EvictFor(std::size_t bytes) {
  while (!order_.empty() && (index_.size() >= max_entries_ || held_bytes_ + bytes > max_bytes_)) {
    Drop(std::prev(order_.end()));
  }
}

bool OpenFileCache::Stale(const Entry& entry) {
  const OpenFile& file = *entry.file;
  struct stat info {};
  if (::stat(entry.name.c_str(), &info) != 0 || !(FileVersion::Of(info) == file.version)) {
    return true;
  }
  return SiblingsMayHaveChanged(entry.name, file);
}

void OpenFileCache::Sweep() {
  for (auto entry = order_.begin(); entry != order_.end();) {
    const auto next = std::next(entry);
    if (Stale(*entry)) Drop(entry);
    entry = next;
  }
}

}  // namespace http
