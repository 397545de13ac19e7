// How the server is sized to the machine or container it runs in: the rule as one table, and
// the cgroup limits read from a tree laid out as the kernel lays out its cgroup files.
#include "main/box.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace service {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kManyFiles = 1 << 20;  // a usual hard limit, which the server takes

TEST(BoxTest, SizesFollowCpusQuotaDescriptorsAndMemory) {
  struct Case {
    const char* what;
    Box box;
    unsigned loops;
    std::size_t open_files_per_loop;
    std::size_t kept_bytes_per_loop;
    std::size_t encoded_cache_bytes;
    std::size_t queued_encodings;
  };
  const Case cases[] = {
      {"a machine of its own", {15, 0, kManyFiles, 0}, 15, 256, 4 * kMiB, 64 * kMiB, 256},
      {"taskset to 4 CPUs", {4, 0, kManyFiles, 0}, 4, 256, 4 * kMiB, 64 * kMiB, 256},
      {"a quota of 2 CPUs", {15, 2, kManyFiles, 0}, 2, 256, 4 * kMiB, 64 * kMiB, 256},
      {"a quota above the CPUs", {4, 8, kManyFiles, 0}, 4, 256, 4 * kMiB, 64 * kMiB, 256},
      {"a quota of 1 CPU on 64", {64, 1, kManyFiles, 0}, 1, 256, 4 * kMiB, 64 * kMiB, 256},
      // 9 before any loop, 3 for the encoder's queue, 52 left: 3 loops of the least 16.
      {"64 descriptors", {15, 0, 64, 0}, 3, 4, 4 * kMiB, 64 * kMiB, 3},
      {"64 descriptors, 2 CPUs' quota", {15, 2, 64, 0}, 2, 5, 4 * kMiB, 64 * kMiB, 3},
      {"32 descriptors: one loop", {15, 0, 32, 0}, 1, 4, 4 * kMiB, 64 * kMiB, 1},
      {"1024 descriptors", {15, 0, 1024, 0}, 15, 14, 4 * kMiB, 64 * kMiB, 63},
      {"96 MiB of memory", {15, 2, kManyFiles, 96 * kMiB}, 2, 256, 4 * kMiB, 12 * kMiB, 256},
      {"64 MiB of memory", {4, 0, kManyFiles, 64 * kMiB}, 4, 256, 2 * kMiB, 8 * kMiB, 256},
      {"memory to spare", {15, 0, kManyFiles, 1024 * kMiB}, 15, 256, 4 * kMiB, 64 * kMiB, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sizes sizes = SizeTo(c.box);
    EXPECT_EQ(sizes.error, "");
    EXPECT_EQ(sizes.loops, c.loops);
    EXPECT_EQ(sizes.files.open_files_per_loop, c.open_files_per_loop);
    EXPECT_EQ(sizes.files.kept_bytes_per_loop, c.kept_bytes_per_loop);
    EXPECT_EQ(sizes.files.encoded_cache_bytes, c.encoded_cache_bytes);
    EXPECT_EQ(sizes.files.queued_encodings, c.queued_encodings);
  }
}

TEST(BoxTest, TooFewDescriptorsForOneLoopIsRefused) {
  for (std::uint64_t limit : {0, 3, 16, 25}) {
    SCOPED_TRACE(limit);
    const Sizes sizes = SizeTo({4, 0, limit, 0});
    EXPECT_EQ(sizes.loops, 0u);
    EXPECT_EQ(sizes.error, "the descriptor limit " + std::to_string(limit) +
                               " leaves no room for one event loop: it needs at least 26");
  }
  EXPECT_EQ(SizeTo({4, 0, 26, 0}).loops, 1u);
}

// A tree of cgroup file systems below a temporary folder, with the mountinfo and
// /proc/self/cgroup that name it.
class CgroupLimitsTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& text) {
    const std::filesystem::path file = dir_.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A mountinfo line for a cgroup file system at `point` below the tree.
  std::string Mount(const std::string& root, const std::string& point, const std::string& type,
                    const std::string& options) {
    return "40 36 0:36 " + root + " " + (dir_.path() / point).string() +
           " rw,relatime shared:5 - " + type + " " + type + " " + options + "\n";
  }
  Box Read() {
    return ReadCgroupLimits(
        {(dir_.path() / "cgroup").string(), (dir_.path() / "mountinfo").string()});
  }

  testing_support::TempDir dir_;
};

TEST_F(CgroupLimitsTest, V2TakesTheTightestOfItsCgroupAndAncestors) {
  Write("mountinfo", "36 27 0:32 / /sys rw - sysfs sysfs rw\n" +
                         Mount("/", "unified", "cgroup2", "rw,nsdelegate"));
  Write("cgroup", "0::/kubepods/pod1/box");
  Write("unified/kubepods/pod1/box/cpu.max", "max 100000");
  Write("unified/kubepods/pod1/box/memory.max", "max");
  Write("unified/kubepods/pod1/cpu.max", "150000 100000");  // 1.5 CPUs: 2 loops
  Write("unified/kubepods/pod1/memory.max", "201326592");
  Write("unified/kubepods/cpu.max", "400000 100000");
  Write("unified/kubepods/memory.max", "100663296");  // 96 MiB, the tightest
  const Box box = Read();
  EXPECT_EQ(box.quota_cpus, 2u);
  EXPECT_EQ(box.memory_limit, 96 * kMiB);
}

TEST_F(CgroupLimitsTest, V1ReadsCpuAndMemoryHierarchiesUpToTheirMounts) {
  Write("mountinfo", Mount("/", "cpu,cpuacct", "cgroup", "rw,cpu,cpuacct") +
                         Mount("/", "memory", "cgroup", "rw,memory") +
                         Mount("/", "systemd", "cgroup", "rw,name=systemd"));
  Write("cgroup", "9:name=systemd:/a/b\n4:memory:/a/b\n2:cpu,cpuacct:/a/b");
  Write("cpu,cpuacct/a/b/cpu.cfs_quota_us", "-1");
  Write("cpu,cpuacct/a/b/cpu.cfs_period_us", "100000");
  Write("cpu,cpuacct/a/cpu.cfs_quota_us", "250000");  // 2.5 CPUs: 3 loops
  Write("cpu,cpuacct/a/cpu.cfs_period_us", "100000");
  Write("memory/a/b/memory.limit_in_bytes", "9223372036854771712");  // no limit
  Write("memory/memory.limit_in_bytes", "67108864");
  const Box box = Read();
  EXPECT_EQ(box.quota_cpus, 3u);
  EXPECT_EQ(box.memory_limit, 64 * kMiB);
}

// Inside a container without a cgroup namespace, the mount's root is the container's cgroup:
// that folder is the mount point, and nothing above it is visible.
TEST_F(CgroupLimitsTest, V1MountRootIsTheContainersCgroup) {
  Write("mountinfo", Mount("/machine/abc", "cpu", "cgroup", "rw,cpu"));
  Write("cgroup", "2:cpu:/machine/abc");
  Write("cpu/cpu.cfs_quota_us", "200000");
  Write("cpu/cpu.cfs_period_us", "100000");
  EXPECT_EQ(Read().quota_cpus, 2u);
}

TEST_F(CgroupLimitsTest, NoLimitsAnywhere) {
  Write("mountinfo", Mount("/", "unified", "cgroup2", "rw"));
  Write("cgroup", "0::/");
  Write("unified/cpu.max", "max 100000");
  Write("unified/memory.max", "max");
  const Box box = Read();
  EXPECT_EQ(box.quota_cpus, 0u);
  EXPECT_EQ(box.memory_limit, 0u);
  const Box missing = ReadCgroupLimits({(dir_.path() / "none").string(), "/nonexistent"});
  EXPECT_EQ(missing.quota_cpus, 0u);
  EXPECT_EQ(missing.memory_limit, 0u);
}

}  // namespace
}  // namespace service
