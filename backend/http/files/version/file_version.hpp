#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace http {

// What identifies one state of a file's bytes. Device and inode name the file; size and
// the modification time to the nanosecond change with every write. The status-change time
// is part of it too: it also moves when a copy that keeps the old modification time (cp -p,
// rsync into place) rewrites the file, and no one can set it back.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileVersion Of(const struct stat& info);
  friend bool operator==(const FileVersion& a, const FileVersion& b);
};

// A hash of every field of `version`, for the maps keyed by file versions.
std::size_t HashOf(const FileVersion& version);

// How long after its last change a file must rest before what is read from it is kept.
// Filesystems stamp times at their own granularity, so two writes within one tick leave the
// version unchanged: bytes read between them would be kept under a version that also names
// the later bytes. Past this age no write can share the version's stamps any more.
//
// The kernel stamps the status-change time itself, from its coarse clock: on a file system
// with sub-second stamps (ext4, XFS, btrfs, tmpfs) its tick is at most 10 ms, and
// kFineSettleTime also outlasts a writer's pause between two writes of a copy under way
// (50 ms apart for an append every 50 ms, 13 ms for 128 KiB blocks at 10 MB/s). A
// status-change time on a whole second marks a file system stamping whole seconds (ext3,
// FAT's two), or one chance in a billion of a fine one: kSettleTime then.
inline constexpr std::chrono::seconds kSettleTime{2};
inline constexpr std::chrono::milliseconds kFineSettleTime{250};

// How long `version` must rest: by the granularity its status-change time shows.
std::chrono::nanoseconds SettleTimeOf(const FileVersion& version);

// Whether `version` last changed at least SettleTimeOf(version) before `now`
// (CLOCK_REALTIME). A file stamped in the future (a clock set wrong at build time) is not
// settled until that passes.
bool Settled(const FileVersion& version, const timespec& now);

// Whether `version` has rested: settled by its stamps, or first seen by this process
// (`first_seen`, version_memo.hpp) at least SettleTimeOf(version) before `steady_now`. The second
// holds for a file stamped in the future too, and is as safe: a write that keeps the
// version's stamps can only come within one tick of the stamp, and the process cannot see a
// version before its stamp unless the stamp was set by hand, after which a write moves it.
bool Rested(const FileVersion& version, const timespec& now,
            std::chrono::steady_clock::time_point first_seen,
            std::chrono::steady_clock::time_point steady_now);

// CLOCK_REALTIME, the clock file times are stamped with.
timespec RealtimeNow();
// CLOCK_MONOTONIC, which no one sets.
timespec MonotonicNow();

bool SameTime(const timespec& a, const timespec& b);
bool Later(const timespec& a, const timespec& b);

// Reads `size` bytes of the file open as `fd` from offset 0 into `bytes` (resized to
// `size`); false when the file ended sooner or a read failed.
bool ReadFromStart(int fd, std::size_t size, std::string& bytes);

// Whether the file open as `fd` ends at `size` bytes: a read there finds nothing. Bytes read
// up to `size` from a file that goes on were read while it grew.
bool EndsAt(int fd, std::uint64_t size);

}  // namespace http
