/*
 * Turns a stat into a FileVersion, compares and hashes versions, and judges whether one has been
 * unchanged long enough. Rested builds on Settled, and both take their waiting time from
 * SettleTimeOf. The two read helpers use pread, so they leave the descriptor's file offset alone.
 */
#include "http/files/version/file_version.hpp"

#include <unistd.h>

#include <cerrno>
#include <functional>

namespace http {

FileVersion FileVersion::Of(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool operator==(const FileVersion& a, const FileVersion& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

// The whole seconds of both times are not mixed in: versions that differ only there share a hash,
// and operator== tells them apart.
std::size_t HashOf(const FileVersion& version) {
  std::size_t hash = std::hash<ino_t>{}(version.inode);
  const auto mix = [&hash](std::size_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
  };
  mix(version.device);
  mix(static_cast<std::size_t>(version.size));
  mix(static_cast<std::size_t>(version.modified.tv_nsec));
  mix(static_cast<std::size_t>(version.changed.tv_nsec));
  return hash;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::chrono::nanoseconds SettleTimeOf(const FileVersion& version) {
  if (version.changed.tv_nsec != 0) return kFineSettleTime;
  return kSettleTime;
}

bool Settled(const FileVersion& version, const timespec& now) {
  // The later stamp counts. For a status change at 9.9 s and now at 10.1 s, 1 s minus 800 ms gives
  // 200 ms, short of kFineSettleTime; a stamp in the future gives a negative age.
  const timespec& stamp =
      Later(version.changed, version.modified) ? version.changed : version.modified;
  const auto since = std::chrono::seconds(now.tv_sec - stamp.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
  return since >= SettleTimeOf(version);
}

bool Rested(const FileVersion& version, const timespec& now,
            std::chrono::steady_clock::time_point first_seen,
            std::chrono::steady_clock::time_point steady_now) {
  return Settled(version, now) || steady_now - first_seen >= SettleTimeOf(version);
}

timespec RealtimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

timespec MonotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

bool ReadFromStart(int fd, std::size_t size, std::string& bytes) {
  bytes.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early; `bytes` keeps its full size then, though only `done` bytes
    // of it were read.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool EndsAt(int fd, std::uint64_t size) {
  char extra;
  ssize_t got;
  do {
    got = ::pread(fd, &extra, 1, static_cast<off_t>(size));
  } while (got < 0 && errno == EINTR);
  // A failed read gives false as well, so true means the end was really seen.
  return got == 0;
}

}  // namespace http
