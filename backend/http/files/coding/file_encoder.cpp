#include "http/files/coding/file_encoder.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <utility>

#include "http/files/coding/compression.hpp"
#include "http/files/file_bounds.hpp"
#include "http/files/version/content_hash.hpp"
#include "http/files/version/content_tag.hpp"

namespace http {

EncodeOutcome EncodeFile(int fd, const FileVersion& expected, std::string_view tag,
                         ContentCoding coding, std::string& encoded) {
  encoded.clear();
  if (expected.size < 0 || static_cast<std::uint64_t>(expected.size) > kMaxEncodedFileBytes) {
    return EncodeOutcome::kFailed;
  }
  std::string bytes;
  const bool whole = ReadFromStart(fd, static_cast<std::size_t>(expected.size), bytes) &&
                     EndsAt(fd, expected.size);
  struct stat after {};
  if (::fstat(fd, &after) != 0) return EncodeOutcome::kFailed;
  if (!(FileVersion::Of(after) == expected)) return EncodeOutcome::kChanged;
  // The version had rested before the read, so any write during it would have stamped a new
  // version: a short or long read with the same version is a read failure.
  if (!whole) return EncodeOutcome::kFailed;
  // Two writes within one tick of the file system's clock before the version rested: the
  // bytes are not those its tag was made from.
  if (HashEntityTag(HashBytes(bytes.data(), bytes.size())) != tag) return EncodeOutcome::kChanged;
  if (!Compress(coding, bytes, encoded)) return EncodeOutcome::kFailed;
  if (!WorthEncoding(bytes.size(), encoded.size())) {
    encoded.clear();
    return EncodeOutcome::kNotWorth;
  }
  return EncodeOutcome::kEncoded;
}

BackgroundEncoder::BackgroundEncoder(CompressedCache& cache, std::size_t max_queued,
                                     std::size_t threads)
    : cache_(cache), max_queued_(max_queued), thread_count_(threads) {}

BackgroundEncoder::~BackgroundEncoder() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (const Job& job : dropped) {
    cache_.Abandon(job.tag, job.coding);
    ::close(job.fd);
  }
}

BackgroundEncoder::Found BackgroundEncoder::FindOrSchedule(int fd, const struct stat& info,
                                                           std::string_view tag,
                                                           ContentCoding coding,
                                                           Clock::time_point rested_at) {
  const FileVersion version = FileVersion::Of(info);
  if (coding == ContentCoding::kIdentity) return {nullptr, true};
  CompressedCache::Lookup found = cache_.Find(tag, coding);
  if (found.state == CompressedCache::State::kEncoded) return {std::move(found.bytes), true};
  if (found.state != CompressedCache::State::kClaimed) {
    return {nullptr, found.state == CompressedCache::State::kNotWorth};
  }
  if (!Schedule(fd, version, tag, coding, rested_at)) return {};
  for (const CodingRow& row : kCodingTable) {
    if (row.coding == coding || row.encode == nullptr) continue;
    if (cache_.Find(tag, row.coding).state != CompressedCache::State::kClaimed) continue;
    if (!Schedule(fd, version, tag, row.coding, rested_at)) break;
  }
  return {};
}

// Queues the form of `version` in `coding`, claimed by the caller; false, with the claim given
// up, when it cannot be queued.
bool BackgroundEncoder::Schedule(int fd, const FileVersion& version, std::string_view tag,
                                 ContentCoding coding, Clock::time_point rested_at) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  bool queued = false;
  if (own >= 0) {
    std::lock_guard lock(mutex_);
    if (!stopping_ && queue_.size() < max_queued_) {
      // Nothing may leave a request: with no thread or no memory to queue the job, this
      // request answers in identity and gives the claim up, and a later one tries again.
      try {
        while (threads_.size() < thread_count_) threads_.emplace_back([this] { Run(); });
        queue_.push_back({own, version, std::string(tag), coding, rested_at});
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
    cache_.Abandon(tag, coding);
  }
  return queued;
}

void BackgroundEncoder::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void BackgroundEncoder::Run() {
  // This thread only: Linux applies the policy per thread. Should the policy be refused, the
  // thread runs under the normal one, which starves it no more.
  const sched_param normal{};
  ::sched_setscheduler(0, SCHED_BATCH, &normal);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    if (const Clock::time_point rested_at = queue_.front().rested_at; Clock::now() < rested_at) {
      wake_.wait_until(lock, rested_at);
      continue;
    }
    const Job job = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    Encode(job);
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

void BackgroundEncoder::Encode(const Job& job) {
  auto encoded = std::make_shared<std::string>();
  const EncodeOutcome outcome = EncodeFile(job.fd, job.version, job.tag, job.coding, *encoded);
  ::close(job.fd);
  switch (outcome) {
    case EncodeOutcome::kEncoded:
      encoded->shrink_to_fit();
      cache_.Store(job.tag, job.coding, std::move(encoded));
      break;
    case EncodeOutcome::kNotWorth:
    case EncodeOutcome::kFailed:
      // Identity for this version; a failed read is not retried by every request.
      cache_.Store(job.tag, job.coding, nullptr);
      break;
    case EncodeOutcome::kChanged:
      cache_.Abandon(job.tag, job.coding);
      break;
  }
}

}  // namespace http
