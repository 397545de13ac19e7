#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/files/file_context.hpp"

namespace service {

// What the process may use of the machine or container it runs in.
struct Box {
  // CPUs of the affinity mask (taskset, cgroup CPU sets).
  unsigned cpus = 1;
  // The tightest CPU quota of the process's cgroup and its ancestors, in CPUs rounded up;
  // 0 without a quota.
  unsigned quota_cpus = 0;
  // The soft descriptor limit, once raised to the hard one.
  std::uint64_t open_file_limit = 0;
  // The tightest memory limit of the process's cgroup and its ancestors; 0 without a limit.
  std::uint64_t memory_limit = 0;
};

// How the server is sized to its box (docs/http.md, "Sized to its box").
struct Sizes {
  unsigned loops = 0;     // event loops, one thread each
  http::FileSizes files;  // each loop's open files and kept bytes, the shared caches
  std::string error;      // why the server cannot run in this box, or empty
};

// The rule: a pure function of the box.
Sizes SizeTo(const Box& box);

// Where the box is read from: the files of /proc/self, and of the cgroup file systems that
// its mountinfo names. Tests point it at a tree of their own.
struct BoxFiles {
  std::string cgroup = "/proc/self/cgroup";
  std::string mountinfo = "/proc/self/mountinfo";
};

// The CPU quota and memory limit of the cgroups in `files`: cgroup v2's cpu.max and
// memory.max, v1's cpu.cfs_quota_us over cpu.cfs_period_us and memory.limit_in_bytes, of the
// process's own cgroup and every ancestor visible to it, the tightest of each. Only
// `quota_cpus` and `memory_limit` are set.
Box ReadCgroupLimits(const BoxFiles& files);

// The box of the calling process: its affinity CPUs, descriptor limit and cgroup limits.
Box ReadBox(const BoxFiles& files = {});

// CPUs of the calling thread's affinity mask, at least 1.
unsigned AffinityCpus();

// Raises the soft descriptor limit to the hard one: a server holds one per connection.
void RaiseOpenFileLimit();

}  // namespace service
