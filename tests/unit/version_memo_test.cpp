#include "http/files/version_memo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "http/files/unique_fd.hpp"
#include "support/file_changes.hpp"

namespace http {
namespace {

using Clock = VersionMemo::Clock;

FileVersion Version(ino_t inode) {
  FileVersion version;
  version.inode = inode;
  version.size = 3;
  return version;
}

// A version keeps the time it was first seen until it is forgotten; the least recently
// asked for is forgotten first once the bound is reached.
TEST(VersionMemoTest, FirstSeenKeptWithinTheBound) {
  VersionMemo memo(2);
  const Clock::time_point t0{}, t1 = t0 + std::chrono::seconds(1),
                                t2 = t0 + std::chrono::seconds(2);
  EXPECT_EQ(memo.FirstSeen(Version(1), t0), t0);
  EXPECT_EQ(memo.FirstSeen(Version(2), t1), t1);
  EXPECT_EQ(memo.FirstSeen(Version(1), t2), t0);  // asked again: now the most recent
  EXPECT_EQ(memo.FirstSeen(Version(3), t2), t2);  // forgets version 2
  EXPECT_EQ(memo.Entries(), 2u);
  EXPECT_EQ(memo.FirstSeen(Version(1), t2), t0);
  EXPECT_EQ(memo.FirstSeen(Version(2), t2), t2);
}

// The tag is made from the file once; later asks are answered without reading it (here: a
// descriptor that is no longer open), until the version is forgotten.
TEST(VersionMemoTest, TagMadeOncePerVersion) {
  char pattern[] = "/tmp/version-memo-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path path = std::filesystem::path(pattern) / "f";
  testing_support::WriteWhole(path, "abc");
  FileVersion version;
  std::string tag;
  VersionMemo memo(1);
  {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    version = FileVersion::Of(info);
    tag = memo.IdentityTag(fd.get(), version, Clock::now());
  }
  EXPECT_EQ(tag, "\"BrBatnM6YYV4r1-UiS85UA\"");
  EXPECT_EQ(memo.IdentityTag(-1, version, Clock::now()), tag);
  memo.FirstSeen(Version(99), Clock::now());  // forgets the file's version
  EXPECT_EQ(memo.IdentityTag(-1, version, Clock::now()), "");
  std::filesystem::remove_all(pattern);
}

// A maker that throws leaves nothing behind: the next asker, here on another thread, is not
// kept waiting for it and makes the tag itself. Should that asker be left waiting, the memo is
// let go of rather than destroyed under it.
TEST(VersionMemoTest, FailedMakingLeavesTheNextAskerFree) {
  auto memo = std::make_unique<VersionMemo>(4);
  EXPECT_THROW(memo->Tag(Version(1), Clock::now(),
                         []() -> std::string { throw std::runtime_error("read failed"); }),
               std::runtime_error);
  auto asked = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answer = asked->get_future();
  std::thread([memo = memo.get(), asked] {
    asked->set_value(memo->Tag(Version(1), Clock::now(), [] { return std::string("\"t\""); }));
  }).detach();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    memo.release();  // the waiting thread still uses it
    FAIL() << "the next asker waits for a tag nobody makes";
  }
  EXPECT_EQ(answer.get(), "\"t\"");
  EXPECT_EQ(memo->Tag(Version(1), Clock::now(), [] { return std::string("\"other\""); }),
            "\"t\"");  // remembered once made whole
}

}  // namespace
}  // namespace http
