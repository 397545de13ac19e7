#include "main/box.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "http/files/file_bounds.hpp"
#include "http/server/limits.hpp"
#include "http/syntax/field_syntax.hpp"

namespace service {
namespace {

// Files waiting for the encoder take at most this share of the descriptor limit.
constexpr std::uint64_t kDescriptorsPerQueuedEncoding = 16;
// Of a loop's share of the descriptors, its open files take at most one in this many; the
// rest are for connections.
constexpr std::size_t kDescriptorsPerOpenFile = 4;
// Under a memory limit, the encoded forms and each of the kept small files' caches take at
// most this share of it, so that together they stay below a quarter.
constexpr std::uint64_t kMemoryPerCache = 8;

Sizes Refused(std::string error) {
  Sizes sizes;
  sizes.error = std::move(error);
  return sizes;
}

// ---- Reading cgroup files -------------------------------------------------------------

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The first line of a small file, empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A cgroup file system mounted in this process's view: where, the path of the hierarchy
// that is its root, and whether it is v2 or which v1 controllers it has.
struct CgroupMount {
  std::string point;
  std::string root;
  bool unified = false;
  std::vector<std::string> controllers;
};

bool HasController(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Whether a v1 mount is the hierarchy of a /proc/self/cgroup line with `controllers`.
bool MountHas(const CgroupMount& mount, const std::vector<std::string>& controllers) {
  return !controllers.empty() &&
         std::all_of(controllers.begin(), controllers.end(), [&](const std::string& controller) {
           return HasController(mount.controllers, controller);
         });
}

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    std::size_t comma = std::min(text.find(','), text.size());
    parts.emplace_back(text.substr(0, comma));
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return parts;
}

// mountinfo(5): "ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER".
std::vector<CgroupMount> CgroupMounts(const std::string& mountinfo) {
  std::vector<CgroupMount> mounts;
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> words = Words(line);
    auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (type != "cgroup" && type != "cgroup2") continue;
    CgroupMount mount{words[4], words[3], type == "cgroup2", {}};
    if (!mount.unified) mount.controllers = SplitCommas(dash[3]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// The folder of `path` (the process's cgroup in a hierarchy) under `mount`, and each of its
// ancestors up to the mount point, nearest first; none when the cgroup lies outside the
// mounted part of the hierarchy.
std::vector<std::string> CgroupFolders(const CgroupMount& mount, std::string_view path) {
  std::string_view root = mount.root == "/" ? std::string_view{} : std::string_view(mount.root);
  if (!path.starts_with(root)) return {};
  path.remove_prefix(root.size());
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> folders;
  for (;;) {
    folders.push_back(mount.point + std::string(path));
    if (path.empty()) return folders;
    path = path.substr(0, path.rfind('/'));
  }
}

// CPUs a quota of `quota` per `period` allows, rounded up; 0 for no quota.
unsigned QuotaCpus(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return 0;
  std::uint64_t cpus = (quota + period - 1) / period;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(cpus, 1, 1u << 20));
}

unsigned ReadQuotaV2(const std::string& folder) {
  std::vector<std::string> words = Words(FirstLine(folder + "/cpu.max"));  // "QUOTA PERIOD"
  if (words.size() != 2) return 0;
  const auto quota = http::ParseDecimal<std::uint64_t>(words[0]);  // not "max"
  const auto period = http::ParseDecimal<std::uint64_t>(words[1]);
  return quota && period ? QuotaCpus(*quota, *period) : 0;
}

unsigned ReadQuotaV1(const std::string& folder) {
  // An unlimited quota is -1, which is no number here.
  const auto quota = http::ParseDecimal<std::uint64_t>(FirstLine(folder + "/cpu.cfs_quota_us"));
  const auto period = http::ParseDecimal<std::uint64_t>(FirstLine(folder + "/cpu.cfs_period_us"));
  return quota && period ? QuotaCpus(*quota, *period) : 0;
}

std::uint64_t ReadBytes(const std::string& file) {
  // "max", or no such file: 0, no limit.
  return http::ParseDecimal<std::uint64_t>(FirstLine(file)).value_or(0);
}

// The tighter of two limits where 0 is none.
template <typename T>
T Tighter(T a, T b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

void ReadFolders(const CgroupMount& mount, std::string_view path, Box& box) {
  for (const std::string& folder : CgroupFolders(mount, path)) {
    if (mount.unified) {
      box.quota_cpus = Tighter(box.quota_cpus, ReadQuotaV2(folder));
      box.memory_limit = Tighter(box.memory_limit, ReadBytes(folder + "/memory.max"));
      continue;
    }
    if (HasController(mount.controllers, "cpu")) {
      box.quota_cpus = Tighter(box.quota_cpus, ReadQuotaV1(folder));
    }
    if (HasController(mount.controllers, "memory")) {
      // No limit is a number near 2^63; the machine's memory is the bound then anyway.
      box.memory_limit = Tighter(box.memory_limit, ReadBytes(folder + "/memory.limit_in_bytes"));
    }
  }
}

}  // namespace

unsigned AffinityCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
  return std::max(1u, std::thread::hardware_concurrency());
}

Sizes SizeTo(const Box& box) {
  namespace h = http;
  const std::uint64_t limit = box.open_file_limit;
  const std::uint64_t fixed = h::kDescriptorsBeforeLoops;
  const std::uint64_t queued =
      std::clamp<std::uint64_t>(limit > fixed ? (limit - fixed) / kDescriptorsPerQueuedEncoding : 0,
                                1, h::kMaxQueuedEncodings);
  const std::uint64_t least_per_loop =
      h::kDescriptorsPerLoop + h::kLeastConnectionDescriptorsPerLoop + h::kLeastOpenFilesPerLoop;
  const std::uint64_t spare = limit > fixed + queued ? limit - fixed - queued : 0;
  const std::uint64_t fitting = spare / least_per_loop;
  if (fitting == 0) {
    return Refused("the descriptor limit " + std::to_string(limit) +
                   " leaves no room for one event loop: it needs at least " +
                   std::to_string(fixed + queued + least_per_loop));
  }
  Sizes sizes;
  std::uint64_t loops = std::min<std::uint64_t>(std::max(1u, box.cpus), fitting);
  if (box.quota_cpus != 0) loops = std::min<std::uint64_t>(loops, box.quota_cpus);
  sizes.loops = static_cast<unsigned>(loops);
  sizes.files.queued_encodings = queued;
  const std::uint64_t loop_share = spare / loops - h::kDescriptorsPerLoop;
  sizes.files.open_files_per_loop = std::clamp<std::uint64_t>(
      loop_share / kDescriptorsPerOpenFile, h::kLeastOpenFilesPerLoop, h::kOpenFilesPerLoop);

  if (box.memory_limit != 0) {
    http::FileSizes& files = sizes.files;
    const std::uint64_t cache_share = box.memory_limit / kMemoryPerCache;
    files.encoded_cache_bytes = std::min<std::uint64_t>(files.encoded_cache_bytes, cache_share);
    files.kept_bytes_per_loop =
        std::min<std::uint64_t>(files.kept_bytes_per_loop, cache_share / loops);
  }
  return sizes;
}

Box ReadCgroupLimits(const BoxFiles& files) {
  const std::vector<CgroupMount> mounts = CgroupMounts(files.mountinfo);
  Box box;
  std::ifstream in(files.cgroup);
  // cgroups(7): "ID:CONTROLLERS:PATH", CONTROLLERS empty for v2.
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::vector<std::string> controllers =
        SplitCommas(std::string_view(line).substr(first + 1, second - first - 1));
    const std::string_view path = std::string_view(line).substr(second + 1);
    for (const CgroupMount& mount : mounts) {
      if (mount.unified ? controllers.empty() : MountHas(mount, controllers)) {
        ReadFolders(mount, path, box);
      }
    }
  }
  return box;
}

Box ReadBox(const BoxFiles& files) {
  Box box = ReadCgroupLimits(files);
  box.cpus = AffinityCpus();
  rlimit limit{};
  box.open_file_limit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0
                            ? static_cast<std::uint64_t>(limit.rlim_cur)
                            : std::numeric_limits<std::uint64_t>::max();
  return box;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace service
