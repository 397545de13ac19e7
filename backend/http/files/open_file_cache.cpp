#include "http/files/open_file_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "http/files/content_tag.hpp"
#include "http/files/content_type.hpp"
#include "http/files/file_bounds.hpp"
#include "http/files/fingerprint.hpp"
#include "http/files/mime_sniff.hpp"
#include "http/files/siblings.hpp"
#include "http/files/version_fields.hpp"
#include "http/files/version_memo.hpp"

namespace http {
namespace {

// The Content-Type of the file `name` open as `fd`: by the extension of its last segment,
// else by its first bytes. Returns false when they could not be read.
bool DecideType(std::string_view name, int fd, std::uint64_t size, OpenFile& file) {
  name = name.substr(name.rfind('/') + 1);
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    file.type = ContentTypeByExtension(name.substr(dot));
    if (!file.type.empty()) return true;
  }
  char head[kSniffLength];
  ssize_t got = ::pread(fd, head, std::min<std::uint64_t>(size, sizeof head), 0);
  if (got < 0) return false;
  file.type = SniffContentType({head, static_cast<std::size_t>(got)});
  return true;
}

// Reads the whole of `file` into its bytes. They are kept only if the file is still the
// version it was opened at once they are read: a settled version changes its stamps with
// any write, so bytes read in one version are that version's bytes.
void KeepBytes(OpenFile& file) {
  const auto size = static_cast<std::size_t>(file.version.size);
  struct stat after {};
  file.has_bytes = ReadFromStart(file.fd.get(), size, file.bytes) &&
                   ::fstat(file.fd.get(), &after) == 0 && FileVersion::Of(after) == file.version;
  if (!file.has_bytes) std::string().swap(file.bytes);
}

std::chrono::nanoseconds SinceEpoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

std::string_view DirectoryOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : name.substr(0, slash + 1);
}

// The file's identity tag, its tag as a sibling, and whether its name is fingerprinted; false
// when the process's memo holds no tag for the version yet (the caller has one made and asks
// again). A version that has not rested may still change under its stamps: its tag is weak,
// and it stays provisional (no year, nothing kept) until it is made again once rested.
bool TagVersion(OpenFile& file, std::string_view name, std::size_t root_length) {
  VersionFields& fields = file.fields;
  std::string tag = static_cast<std::uint64_t>(file.version.size) > kMaxHashedFileBytes
                        ? StampEntityTag(file.version)
                        : VersionMemo::Shared().Tag(file.version, !file.provisional);
  if (tag.empty()) return false;
  fields.entity_tag = file.provisional ? WeakEntityTag(tag) : std::move(tag);
  if (const ContentCoding coding = SiblingCoding(name); coding != ContentCoding::kIdentity) {
    fields.sibling_tag = DerivedEntityTag(fields.entity_tag, CodingName(coding));
  }
  fields.fingerprinted = IsFingerprintedPath(name.substr(root_length));
  return true;
}

// Which precompressed siblings lie beside the file, after the directory's time: a sibling
// added after that look moves the time, and the sweep looks again.
void LookForSiblings(const std::string& name, const struct stat& info, OpenFile& file) {
  if (!file.fields.sibling_tag.empty()) return;  // a sibling has none of its own
  struct stat directory {};
  if (::stat(std::string(DirectoryOf(name)).c_str(), &directory) == 0) {
    file.directory_modified = directory.st_mtim;
  }
  std::string sibling = name;
  file.siblings = UsableSiblings(sibling, info);
}

}  // namespace

OpenFileCache::OpenFileCache(std::size_t max_entries, std::size_t max_bytes,
                             std::size_t max_file_bytes, Clock clock, Clock monotonic_clock)
    : max_entries_(max_entries),
      max_bytes_(max_bytes),
      max_file_bytes_(std::min(max_file_bytes, max_bytes)),
      clock_(clock),
      monotonic_clock_(monotonic_clock) {}

OpenFileCache::Now OpenFileCache::ReadClocks() const {
  const timespec wall = clock_();
  const std::chrono::nanoseconds since_epoch = SinceEpoch(wall);
  return {wall,
          std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)),
          since_epoch - SinceEpoch(monotonic_clock_())};
}

int OpenFileCache::Open(const std::string& name, std::size_t root_length, struct stat& info,
                        std::shared_ptr<const OpenFile>& file,
                        std::chrono::system_clock::time_point received) {
  file.reset();
  const auto found = index_.find(name);
  const Now now = ReadClocks();
  const bool remembered = found != index_.end() && StatAnswers(*found->second, received, now);
  int error = 0;
  if (remembered) {
    info = found->second->info;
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
        !(kept.provisional && (Settled(kept.version, now.wall) ||
                               std::chrono::steady_clock::now() >= kept.rested_at))) {
      order_.splice(order_.begin(), order_, entry);
      if (!remembered) {
        entry->info = info;
        entry->stat_began = now.time;
        entry->clock_offset = now.offset;
      }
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
  // Make's fstat of the opened file came after `now` as well.
  order_.push_front({name, made, info, now.time, now.offset});
  index_.emplace(order_.front().name, order_.begin());
  held_bytes_ += made->bytes.size();
  file = std::move(made);
  return 0;
}

bool OpenFileCache::StatAnswers(const Entry& entry, std::chrono::system_clock::time_point received,
                                const Now& now) {
  const std::chrono::nanoseconds clock_moved = now.offset - entry.clock_offset;
  return received != std::chrono::system_clock::time_point{} && received < entry.stat_began &&
         entry.stat_began <= now.time && now.time - entry.stat_began < kStatReuseWindow &&
         clock_moved < kClockSlewAllowance && -clock_moved < kClockSlewAllowance;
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
  const VersionMemo::Clock::time_point first_seen =
      VersionMemo::Shared().FirstSeen(file->version, now);
  file->provisional = !Rested(file->version, clock_(), first_seen, now);
  // What a rested version keeps (its bytes, its tag) is made again once it has rested.
  if (file->provisional) file->rested_at = first_seen + SettleTimeOf(file->version);
  if (!TagVersion(*file, name, root_length)) {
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
  if (!file.fields.sibling_tag.empty()) return false;
  struct stat directory {};
  return ::stat(std::string(DirectoryOf(entry.name)).c_str(), &directory) != 0 ||
         !SameTime(directory.st_mtim, file.directory_modified);
}

void OpenFileCache::Sweep() {
  for (auto entry = order_.begin(); entry != order_.end();) {
    const auto next = std::next(entry);
    if (Stale(*entry)) Drop(entry);
    entry = next;
  }
}

void OpenFileCache::SweepThisLoop() { ForThisLoop().Sweep(); }

OpenFileCache& OpenFileCache::ForThisLoop() {
  thread_local OpenFileCache cache(kOpenFilesPerLoop, kKeptFileBytesPerLoop, kMaxKeptFileBytes,
                                   RealtimeNow);
  return cache;
}

}  // namespace http
