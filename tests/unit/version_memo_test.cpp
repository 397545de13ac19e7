#include "http/files/version/version_memo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "http/files/version/unique_fd.hpp"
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
  VersionMemo memo(2, 1);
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

class VersionMemoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/version-memo-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "f";
    testing_support::WriteWhole(path_, "abc");
    fd_.Reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    ASSERT_EQ(::fstat(fd_.get(), &info), 0);
    version_ = FileVersion::Of(info);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Asks `memo` for the tag and waits (bounded) for the call back.
  static void AwaitTagged(VersionMemo& memo, int fd, const FileVersion& version, bool rested) {
    auto called = std::make_shared<std::promise<void>>();
    std::future<void> done = called->get_future();
    memo.WhenTagged(fd, version, rested, Clock::now(), [called] { called->set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "never called back";
  }

  std::filesystem::path dir_, path_;
  UniqueFd fd_;
  FileVersion version_;
};

// The tag is made from the file once, off the asking thread; later asks are answered without
// reading it (here: with the file closed and deleted), until the version is forgotten.
TEST_F(VersionMemoFileTest, TagMadeOncePerVersion) {
  VersionMemo memo(1, 1);
  EXPECT_EQ(memo.Tag(version_, false), "");
  AwaitTagged(memo, fd_.get(), version_, false);
  fd_.Reset(-1);
  std::filesystem::remove(path_);
  EXPECT_EQ(memo.Tag(version_, false), "\"BrBatnM6YYV4r1-UiS85UA\"");
  AwaitTagged(memo, -1, version_, false);     // known: called back at once, nothing read
  memo.FirstSeen(Version(99), Clock::now());  // forgets the file's version
  EXPECT_EQ(memo.Tag(version_, false), "");
}

// Several askers while a tag is made are all called back, from one hash; a file that is not
// the version asked for (here: another size) stores no tag and still calls its askers back.
TEST_F(VersionMemoFileTest, EveryAskerCalledBackAndNoTagForOtherBytes) {
  VersionMemo memo(4, 2);
  std::vector<std::future<void>> answers;
  for (int i = 0; i < 8; ++i) {
    auto called = std::make_shared<std::promise<void>>();
    answers.push_back(called->get_future());
    memo.WhenTagged(fd_.get(), version_, false, Clock::now(), [called] { called->set_value(); });
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(memo.Tag(version_, false), "\"BrBatnM6YYV4r1-UiS85UA\"");
  FileVersion other = version_;
  other.size = 4;
  AwaitTagged(memo, fd_.get(), other, false);
  EXPECT_EQ(memo.Tag(other, false), "");
}

// A tag read before the version rested does not answer for a rested version: the bytes may
// have changed under the same stamps since. Read once the version has rested (here: first
// seen long enough ago), it answers both.
TEST_F(VersionMemoFileTest, TagReadBeforeRestIsMadeAgain) {
  VersionMemo young(4, 1);
  AwaitTagged(young, fd_.get(), version_, false);
  EXPECT_NE(young.Tag(version_, false), "");
  EXPECT_EQ(young.Tag(version_, true), "");

  VersionMemo rested(4, 1);
  rested.FirstSeen(version_, Clock::now() - kSettleTime);
  AwaitTagged(rested, fd_.get(), version_, true);
  EXPECT_EQ(rested.Tag(version_, true), young.Tag(version_, false));
  EXPECT_EQ(rested.Tag(version_, false), young.Tag(version_, false));
}

}  // namespace
}  // namespace http
