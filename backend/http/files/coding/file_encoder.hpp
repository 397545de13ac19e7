#pragma once
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/files/coding/compressed_cache.hpp"
#include "http/files/coding/content_coding.hpp"
#include "http/files/version/file_version.hpp"

namespace http {

enum class EncodeOutcome {
  kEncoded,   // `encoded` holds the form of exactly `expected`
  kNotWorth,  // the coding saves too little; `encoded` is empty
  kChanged,   // the file is not `expected` (any more), or its bytes are not those `tag` names
  kFailed,    // a read or the library failed, or the file is too large to encode
};

// Reads the file open as `fd` whole and encodes it. The bytes are kept only if the file
// is `expected` after they were read (fstat again, same version, nothing past its size) and
// they hash to `tag`, the strong identity tag the form is kept under; the caller has checked
// that `expected` has rested (Rested): a file that changes while it is read never yields an
// entry, mixed or stale.
EncodeOutcome EncodeFile(int fd, const FileVersion& expected, std::string_view tag,
                         ContentCoding coding, std::string& encoded);

// Makes the encoded forms of files on threads of its own and stores them in a
// CompressedCache.
//
// A request whose form is not in the cache yet is answered in identity at once, and the
// forms are made in the background for the requests after it. Encoding inline would stall
// every connection of the event loop for the encoding's time (0.3 s of CPU for brotli on a
// 150 KB script), and holding the request until the background result is ready would delay
// it just as much; identity is a correct answer and costs only bytes, once per file version
// and coding. The first miss of a version schedules every coding the server makes, not only
// the one asked for: the next client may prefer another, and the forms of a deploy should be
// ready for it. A version that has not rested yet is scheduled all the same, to be read once
// it has (`rested_at`): its forms are under way while its first answers are provisional.
//
// kEncoderThreads threads, at the normal priority under the batch policy (SCHED_BATCH): the
// scheduler gives them their fair share beside the event loops, so the host's other work
// cannot starve them (at nice 19 a busy host left one such thread 0.14 cores), while the
// batch policy never lets a woken encoder preempt a loop that has a request to serve. With a
// few threads the forms of a deploy are made in parallel, and at most that many cores go to
// encoding.
//
// At most `max_queued` forms wait; each holds a duplicated descriptor, so the encoder reads
// the very file the request opened even if a path is replaced meanwhile. When the queue is
// full the claim is given up and a later request tries again.
class BackgroundEncoder {
 public:
  using Clock = std::chrono::steady_clock;

  BackgroundEncoder(CompressedCache& cache, std::size_t max_queued, std::size_t threads);
  ~BackgroundEncoder();  // Finishes the files in hand, drops the queue, joins the threads.
  BackgroundEncoder(const BackgroundEncoder&) = delete;
  BackgroundEncoder& operator=(const BackgroundEncoder&) = delete;

  struct Found {
    std::shared_ptr<const std::string> bytes;  // the encoded form, or null
    // Null bytes for good: the coding saves too little on this version, or it failed. An
    // identity answer given otherwise is provisional: the form is on its way.
    bool final = false;
  };

  // The encoded form of the file open as `fd` (not taken over) with the metadata `info`,
  // whose bytes have the strong identity tag `tag` (for a version not rested: the tag they
  // had when hashed); with null bytes the caller answers in identity. On a miss, this
  // coding's form and every other one not yet made are scheduled, to be read once the
  // version has rested: at `rested_at` (Rested), or at once when that has passed. The caller
  // checks first that the type and size are worth encoding (EncodedOnDemand).
  Found FindOrSchedule(int fd, const struct stat& info, std::string_view tag, ContentCoding coding,
                       Clock::time_point rested_at);

  // Blocks until the queue is empty and no file is in hand (for tests).
  void WaitIdle();

 private:
  struct Job {
    int fd;
    FileVersion version;
    std::string tag;
    ContentCoding coding;
    Clock::time_point rested_at;  // not read before
  };
  void Run();
  void Encode(const Job& job);
  bool Schedule(int fd, const FileVersion& version, std::string_view tag, ContentCoding coding,
                Clock::time_point rested_at);

  CompressedCache& cache_;
  const std::size_t max_queued_;
  const std::size_t thread_count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;  // by `rested_at`, within the rest of one version
  std::size_t busy_ = 0;   // jobs in hand
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // Started with the first job.
};

}  // namespace http
