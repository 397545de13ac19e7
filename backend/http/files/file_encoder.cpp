#include "http/files/file_encoder.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <utility>

#include "http/files/compression.hpp"
#include "http/files/file_bounds.hpp"

namespace http {
namespace {

// Reads exactly `size` bytes from offset 0, and checks that nothing follows them.
bool ReadWhole(int fd, std::string& bytes, std::size_t size) {
  if (!ReadFromStart(fd, size, bytes)) return false;
  char extra;
  ssize_t got;
  do {
    got = ::pread(fd, &extra, 1, static_cast<off_t>(size));
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

}  // namespace

EncodeOutcome EncodeFile(int fd, const FileVersion& expected, ContentCoding coding,
                         std::string& encoded) {
  encoded.clear();
  if (expected.size < 0 || static_cast<std::uint64_t>(expected.size) > kMaxEncodedFileBytes) {
    return EncodeOutcome::kFailed;
  }
  std::string bytes;
  const bool whole = ReadWhole(fd, bytes, static_cast<std::size_t>(expected.size));
  struct stat after {};
  if (::fstat(fd, &after) != 0) return EncodeOutcome::kFailed;
  if (!(FileVersion::Of(after) == expected)) return EncodeOutcome::kChanged;
  // The version had rested before the read, so any write during it would have stamped a new
  // version: a short or long read with the same version is a read failure.
  if (!whole) return EncodeOutcome::kFailed;
  if (!Compress(coding, bytes, encoded)) return EncodeOutcome::kFailed;
  if (!WorthEncoding(bytes.size(), encoded.size())) {
    encoded.clear();
    return EncodeOutcome::kNotWorth;
  }
  return EncodeOutcome::kEncoded;
}

BackgroundEncoder::BackgroundEncoder(CompressedCache& cache, std::size_t max_queued)
    : cache_(cache), max_queued_(max_queued) {}

BackgroundEncoder::~BackgroundEncoder() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (const Job& job : dropped) {
    cache_.Abandon(job.version, job.coding);
    ::close(job.fd);
  }
}

BackgroundEncoder::Found BackgroundEncoder::FindOrSchedule(int fd, const struct stat& info,
                                                           ContentCoding coding, bool rested) {
  const FileVersion version = FileVersion::Of(info);
  if (coding == ContentCoding::kIdentity) return {nullptr, true};
  // A version still settling would be read and then refused until it rests.
  if (!rested) return {};
  CompressedCache::Lookup found = cache_.Find(version, coding);
  if (found.state == CompressedCache::State::kEncoded) return {std::move(found.bytes), true};
  if (found.state != CompressedCache::State::kClaimed) {
    return {nullptr, found.state == CompressedCache::State::kNotWorth};
  }

  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  bool queued = false;
  if (own >= 0) {
    std::lock_guard lock(mutex_);
    if (!stopping_ && queue_.size() < max_queued_) {
      // Nothing may leave a request: with no thread or no memory to queue the job, this
      // request answers in identity and gives the claim up, and a later one tries again.
      try {
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        queue_.push_back({own, version, coding});
        queued = true;
      } catch (const std::exception&) {
        queued = false;
      }
    }
  }
  if (queued) {
    wake_.notify_one();
  } else {
    if (own >= 0) ::close(own);
    cache_.Abandon(version, coding);
  }
  return {};
}

void BackgroundEncoder::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void BackgroundEncoder::Run() {
  // Lowest priority for this thread only (Linux applies nice per thread).
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    const Job job = queue_.front();
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    Encode(job);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

void BackgroundEncoder::Encode(const Job& job) {
  auto encoded = std::make_shared<std::string>();
  const EncodeOutcome outcome = EncodeFile(job.fd, job.version, job.coding, *encoded);
  ::close(job.fd);
  switch (outcome) {
    case EncodeOutcome::kEncoded:
      encoded->shrink_to_fit();
      cache_.Store(job.version, job.coding, std::move(encoded));
      break;
    case EncodeOutcome::kNotWorth:
    case EncodeOutcome::kFailed:
      // Identity for this version; a failed read is not retried by every request.
      cache_.Store(job.version, job.coding, nullptr);
      break;
    case EncodeOutcome::kChanged:
      cache_.Abandon(job.version, job.coding);
      break;
  }
}

}  // namespace http
