#pragma once
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/files/compressed_cache.hpp"
#include "http/files/content_coding.hpp"
#include "http/files/file_version.hpp"

namespace http {

enum class EncodeOutcome {
  kEncoded,   // `encoded` holds the form of exactly `expected`
  kNotWorth,  // the coding saves too little; `encoded` is empty
  kChanged,   // the file is not `expected` (any more)
  kFailed,    // a read or the library failed, or the file is too large to encode
};

// Reads the file open as `fd` whole and encodes it. The bytes are kept only if the file
// is `expected` after they were read (fstat again, same version, nothing past its size); the
// caller has checked that `expected` has rested (Rested): a file that changes while it is
// read never yields an entry, mixed or stale.
EncodeOutcome EncodeFile(int fd, const FileVersion& expected, ContentCoding coding,
                         std::string& encoded);

// Makes the encoded forms of files on one thread of its own, at the lowest scheduling
// priority, and stores them in a CompressedCache.
//
// A request whose form is not in the cache yet is answered in identity at once, and the
// form is made in the background for the requests after it. Encoding inline would stall
// every connection of the event loop for the encoding's time (0.3 s of CPU for brotli on a
// 150 KB script), and holding the request until the background result is ready would delay
// it just as much; identity is a correct answer and costs only bytes, once per file version
// and coding. One thread is enough for work done once per version, and at low priority it
// takes only CPU the event loops leave.
//
// At most `max_queued` files wait; each holds a duplicated descriptor, so the encoder reads
// the very file the request opened even if a path is replaced meanwhile. When the queue is
// full the claim is given up and a later request tries again.
class BackgroundEncoder {
 public:
  BackgroundEncoder(CompressedCache& cache, std::size_t max_queued);
  ~BackgroundEncoder();  // Finishes the file in hand, drops the queue, joins the thread.
  BackgroundEncoder(const BackgroundEncoder&) = delete;
  BackgroundEncoder& operator=(const BackgroundEncoder&) = delete;

  struct Found {
    std::shared_ptr<const std::string> bytes;  // the encoded form, or null
    // Null bytes for good: the coding saves too little on this version, or it failed. An
    // identity answer given otherwise is provisional: the form is on its way.
    bool final = false;
  };

  // The encoded form of the file open as `fd` (not taken over) with the metadata `info`; with
  // null bytes the caller answers in identity. On a miss of a version that has `rested`
  // (Rested), the form is scheduled. The caller checks first that the type and size are
  // worth encoding (EncodedOnDemand).
  Found FindOrSchedule(int fd, const struct stat& info, ContentCoding coding, bool rested);

  // Blocks until the queue is empty and no file is in hand (for tests).
  void WaitIdle();

 private:
  struct Job {
    int fd;
    FileVersion version;
    ContentCoding coding;
  };
  void Run();
  void Encode(const Job& job);

  CompressedCache& cache_;
  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // Started with the first job.
};

}  // namespace http
