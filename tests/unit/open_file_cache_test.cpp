#include "http/files/open/open_file_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "http/files/file_bounds.hpp"
#include "http/files/version/content_tag.hpp"
#include "support/descriptors.hpp"
#include "support/file_changes.hpp"
#include "support/tagged_open.hpp"
#include "support/temp_dir.hpp"

namespace http {
namespace {

// The fields of a 304 of the entry's own bytes, as its entry keeps them written.
std::string_view NotModifiedFields(const OpenFile& file) {
  const WrittenFields& own =
      file.fields.written[static_cast<std::size_t>(ContentCoding::kIdentity)];
  return std::string_view(own.text).substr(own.not_modified_start, own.not_modified_length);
}

using testing_support::Apply;
using testing_support::Change;
using testing_support::OpenDescriptors;
using testing_support::OpenTagged;
using testing_support::SetOldMtime;
using testing_support::TempDir;
using testing_support::WriteWhole;

// Every file has settled long before this: its bytes are kept.
constexpr timespec kFarFuture{4'000'000'000, 0};
// No file has settled yet: its bytes are read from the descriptor on every request.
constexpr timespec kEpoch{0, 0};

// The whole name stands for the request path: only the unrested-version test's file lies in
// an "assets" folder.
constexpr std::size_t kWholeName = 0;

// The cache's clock, set by each test.
timespec now_for_test = kFarFuture;
timespec TestNow() { return now_for_test; }

// Waits until a file changed now gets a status-change time other than `path`'s, as any change
// a real clock calls settled does: file systems stamp times at their clock's granularity.
void WaitForNextTimestamp(const std::filesystem::path& path) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::filesystem::path probe = path.string() + ".probe";
  for (int i = 0; i < 2000; ++i) {
    WriteWhole(probe, "x");
    struct stat now {};
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      std::filesystem::remove(probe);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the file system's clock did not move";
}

// The bytes a response sends from `file`: kept ones, else read through its descriptor.
std::string Content(const OpenFile& file) {
  if (file.bytes_kept) return file.bytes;
  std::string bytes(static_cast<std::size_t>(file.version.size), '\0');
  const ssize_t got = ::pread(file.fd.get(), bytes.data(), bytes.size(), 0);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// A change made to a file between two opens, and what the second one must find.
struct ChangeCase {
  Change change;
  const char* content;  // what the change writes
  int error;            // what Open returns afterwards
  bool regular;         // whether it is a regular file afterwards
  const char* after;    // its content afterwards
};

TEST(OpenFileCacheTest, EveryChangeIsSeenOnTheNextOpen) {
  const ChangeCase cases[] = {
      {Change::kEditInPlace, "AB", 0, true, "ABcdefgh"},
      {Change::kRewrite, "abcdefghij", 0, true, "abcdefghij"},
      {Change::kRewrite, "abc", 0, true, "abc"},
      {Change::kRename, "ABCDEFGH", 0, true, "ABCDEFGH"},
      {Change::kDelete, "", ENOENT, false, ""},
      {Change::kMakeDirectory, "", 0, false, ""},
  };
  for (const bool settled : {true, false}) {
    now_for_test = settled ? kFarFuture : kEpoch;
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.content) + " " + std::to_string(static_cast<int>(c.change)) +
                   (settled ? ", kept" : ", not kept"));
      TempDir dir;
      const std::filesystem::path path = dir.path() / "file.txt";
      WriteWhole(path, "abcdefgh");
      SetOldMtime(path);
      OpenFileCache cache(testing_support::TestVersions(), 8, 1 << 20, 1 << 10, TestNow);
      struct stat info {};
      std::shared_ptr<const OpenFile> first;
      ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, first), 0);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->bytes_kept, settled);
      EXPECT_EQ(Content(*first), "abcdefgh");
      EXPECT_EQ(first->fields.last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");
      EXPECT_EQ(first->type, "text/plain; charset=utf-8");

      WaitForNextTimestamp(path);
      Apply(c.change, path, c.content);
      std::shared_ptr<const OpenFile> next;
      EXPECT_EQ(OpenTagged(cache, path.string(), kWholeName, info, next), c.error);
      EXPECT_EQ(next != nullptr, c.regular);
      EXPECT_EQ(cache.Entries(), c.regular ? 1u : 0u);  // nothing else keeps it open
      if (next) {
        EXPECT_EQ(Content(*next), c.after);
      }
    }
  }
}

TEST(OpenFileCacheTest, UnchangedFileIsServedFromItsEntry) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "page";  // no extension: sniffed
  WriteWhole(path, "<html><body>hi</body></html>");
  now_for_test = kFarFuture;
  OpenFileCache cache(testing_support::TestVersions(), 8, 1 << 20, 1 << 10, TestNow);
  struct stat info {};
  std::shared_ptr<const OpenFile> first;
  std::shared_ptr<const OpenFile> second;
  ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, first), 0);
  ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->type, "text/html; charset=utf-8");
  EXPECT_EQ(cache.HeldBytes(), first->bytes.size());

  // A version seen before it settled is made anew once it has: then its bytes are kept.
  now_for_test = kEpoch;
  OpenFileCache young(testing_support::TestVersions(), 8, 1 << 20, 1 << 10, TestNow);
  ASSERT_EQ(OpenTagged(young, path.string(), kWholeName, info, first), 0);
  ASSERT_EQ(OpenTagged(young, path.string(), kWholeName, info, second), 0);
  EXPECT_EQ(first, second);
  EXPECT_FALSE(second->bytes_kept);
  EXPECT_EQ(young.HeldBytes(), 0u);
  now_for_test = kFarFuture;
  ASSERT_EQ(OpenTagged(young, path.string(), kWholeName, info, second), 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(second->bytes_kept);
  EXPECT_EQ(young.HeldBytes(), second->bytes.size());
  EXPECT_EQ(young.Entries(), 1u);

  // A file above the size kept goes out from its descriptor.
  const std::filesystem::path large = dir.path() / "large.txt";
  WriteWhole(large, std::string(2000, 'x'));
  ASSERT_EQ(OpenTagged(cache, large.string(), kWholeName, info, first), 0);
  EXPECT_FALSE(first->bytes_kept);
  EXPECT_EQ(Content(*first), std::string(2000, 'x'));
}

// The cache's monotonic clock, set by the test that moves it.
timespec steady_for_test{1000, 0};
timespec TestSteady() { return steady_for_test; }

timespec TimespecOf(std::chrono::nanoseconds since_epoch) {
  return {static_cast<time_t>(since_epoch.count() / 1'000'000'000),
          static_cast<long>(since_epoch.count() % 1'000'000'000)};
}

// A stat of a path answers the Opens of requests received before it began, within the reuse
// window, while the wall clock keeps pace with the monotonic one, and no others: a request
// received after it, at an unknown time, after the window, or across a step of the wall clock
// must find the file deleted after the stat.
TEST(OpenFileCacheTest, StatAnswersOnlyRequestsReceivedBeforeItBegan) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  using Time = std::chrono::system_clock::time_point;
  const Time began = Time(std::chrono::seconds(kFarFuture.tv_sec));
  const timespec steady_at_stat = steady_for_test;
  struct ReuseCase {
    const char* name;
    Time received;
    Time now;           // the wall clock at the second Open
    nanoseconds moved;  // how far the wall clock moved against the monotonic one since the stat
    bool answers;
  };
  const ReuseCase cases[] = {
      {"received before, within the window",
       began - milliseconds(5),
       began + milliseconds(1),
       {},
       true},
      {"received before, at the window's end",
       began - milliseconds(5),
       began + kStatReuseWindow - microseconds(1),
       {},
       true},
      {"received at an unknown time", Time{}, began + milliseconds(1), {}, false},
      {"received as it began", began, began + milliseconds(1), {}, false},
      {"received after", began + milliseconds(1), began + milliseconds(2), {}, false},
      {"window over", began - milliseconds(5), began + kStatReuseWindow, {}, false},
      {"clock slewed within the allowance", began - milliseconds(5), began + milliseconds(1),
       kClockSlewAllowance - microseconds(1), true},
      {"clock moved ahead by the allowance", began - milliseconds(5), began + milliseconds(1),
       kClockSlewAllowance, false},
      {"clock set back by the allowance", began - milliseconds(5), began + milliseconds(1),
       -kClockSlewAllowance, false},
      // Set back 100 ms just after the stat: a request sent after the delete is stamped
      // before the stat's reading comes round again, and served once it has.
      {"clock set back between the stat and the request", began - milliseconds(1),
       began + milliseconds(1), -milliseconds(100), false},
      {"clock set back below the stat's reading", began - milliseconds(5), began - milliseconds(1),
       -milliseconds(100), false},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::filesystem::path path = dir.path() / "file.txt";
    WriteWhole(path, "abcdefgh");
    OpenFileCache cache(testing_support::TestVersions(), 8, 1 << 20, 1 << 10, TestNow, TestSteady);
    struct stat info {};
    std::shared_ptr<const OpenFile> first;
    now_for_test = kFarFuture;
    steady_for_test = steady_at_stat;
    ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, first), 0);

    Apply(Change::kDelete, path, "");
    const nanoseconds wall_elapsed = c.now - began;
    now_for_test = TimespecOf(c.now.time_since_epoch());
    steady_for_test =
        TimespecOf(std::chrono::seconds(steady_at_stat.tv_sec) + wall_elapsed - c.moved);
    std::shared_ptr<const OpenFile> second;
    EXPECT_EQ(OpenTagged(cache, path.string(), kWholeName, info, second, c.received),
              c.answers ? 0 : ENOENT);
    EXPECT_EQ(second, c.answers ? first : nullptr);
    EXPECT_EQ(cache.Entries(), c.answers ? 1u : 0u);
  }
  now_for_test = kFarFuture;
}

// A version that has not rested may still be being written (a deploy copying it): its tag is
// the weak form of its content's, and its fields say no-cache even under a fingerprinted
// name. Made again once rested, it gets the strong tag of the same bytes and the year.
TEST(OpenFileCacheTest, UnrestedVersionIsProvisionalUntilMadeAgain) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "assets");
  const std::filesystem::path path = dir.path() / "assets" / "logo-C3f2a9Qe.png";
  WriteWhole(path, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  OpenFileCache cache(testing_support::TestVersions(), 8, 1 << 20, 1 << 10, TestNow);
  struct stat info {};

  now_for_test = kEpoch;
  std::shared_ptr<const OpenFile> young;
  ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, young), 0);
  EXPECT_TRUE(young->provisional);
  EXPECT_FALSE(young->bytes_kept);
  const std::string content_tag = MakeIdentityTag(young->fd.get(), young->version);
  EXPECT_EQ(content_tag.size(), 24u);  // a hash in base64url, not the stamps
  EXPECT_EQ(young->fields.entity_tag, "W/" + content_tag);
  EXPECT_EQ(NotModifiedFields(*young),
            "Etag: W/" + content_tag + "\r\nCache-Control: no-cache\r\n");

  now_for_test = kFarFuture;
  std::shared_ptr<const OpenFile> rested;
  ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, rested), 0);
  ASSERT_NE(rested, young);
  EXPECT_FALSE(rested->provisional);
  EXPECT_TRUE(rested->bytes_kept);
  EXPECT_EQ(rested->fields.entity_tag, content_tag);
  EXPECT_EQ(NotModifiedFields(*rested),
            "Etag: " + content_tag + "\r\nCache-Control: public, max-age=31536000, immutable\r\n");
}

// Many distinct files: the cache keeps at most its bound of descriptors and bytes, the least
// recently used going first, and an entry still held by a response stays readable until
// that response lets it go.
TEST(OpenFileCacheTest, ManyFilesKeepDescriptorsAndBytesBounded) {
  TempDir dir;
  constexpr std::size_t kEntries = 8;
  constexpr std::size_t kBytes = 100;
  now_for_test = kFarFuture;
  OpenFileCache cache(testing_support::TestVersions(), kEntries, kBytes, 40, TestNow);
  struct stat info {};
  std::shared_ptr<const OpenFile> held;
  const std::size_t before = OpenDescriptors();
  ASSERT_EQ(OpenTagged(cache, (dir.path() / "held.txt").string(), kWholeName, info, held), ENOENT);
  WriteWhole(dir.path() / "held.txt", "held bytes");
  ASSERT_EQ(OpenTagged(cache, (dir.path() / "held.txt").string(), kWholeName, info, held), 0);
  ASSERT_NE(held, nullptr);

  for (int i = 0; i < 100; ++i) {
    const std::filesystem::path path = dir.path() / ("f" + std::to_string(i) + ".txt");
    WriteWhole(path, std::string(30, static_cast<char>('a' + i % 26)));
    std::shared_ptr<const OpenFile> file;
    ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, file), 0);
    EXPECT_LE(cache.Entries(), kEntries);
    EXPECT_LE(cache.HeldBytes(), kBytes);
  }
  // 30-byte files within 100 bytes: three kept, the rest evicted by bytes before count.
  EXPECT_EQ(cache.Entries(), 3u);
  EXPECT_EQ(OpenDescriptors(), before + cache.Entries() + 1);  // + the held one
  char head[4] = {};
  EXPECT_EQ(::pread(held->fd.get(), head, sizeof head, 0), 4);
  EXPECT_EQ(std::string(head, 4), "held");
  held.reset();
  EXPECT_EQ(OpenDescriptors(), before + cache.Entries());

  // Files too large to keep count against the entries only.
  for (int i = 0; i < 20; ++i) {
    const std::filesystem::path path = dir.path() / ("large" + std::to_string(i) + ".txt");
    WriteWhole(path, std::string(50, 'L'));
    std::shared_ptr<const OpenFile> file;
    ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, file), 0);
  }
  EXPECT_EQ(cache.Entries(), kEntries);
  EXPECT_EQ(cache.HeldBytes(), 0u);
  EXPECT_EQ(OpenDescriptors(), before + kEntries);
}

// The sweep closes entries no request names again once their file is deleted, replaced or
// changed, and those whose directory changed, so that siblings added since are found; an
// entry in an untouched directory stays open.
TEST(OpenFileCacheTest, SweepLetsGoOfWhatChangedOnDisk) {
  TempDir dir;
  now_for_test = kFarFuture;
  OpenFileCache cache(testing_support::TestVersions(), 8, 1 << 20, 1 << 10, TestNow);
  const char* const kDirectories[] = {"deleted", "replaced", "edited", "sibling", "untouched"};
  std::filesystem::path paths[5];
  for (int i = 0; i < 5; ++i) {
    std::filesystem::create_directory(dir.path() / kDirectories[i]);
    paths[i] = dir.path() / kDirectories[i] / "f.js";
    WriteWhole(paths[i], std::string(2000, 'a'));
  }
  const std::size_t before = OpenDescriptors();
  struct stat info {};
  for (const auto& path : paths) {
    std::shared_ptr<const OpenFile> file;
    ASSERT_EQ(OpenTagged(cache, path.string(), kWholeName, info, file), 0);
    EXPECT_EQ(file->siblings, 0);
  }
  ASSERT_EQ(OpenDescriptors(), before + 5);
  cache.Sweep();
  EXPECT_EQ(cache.Entries(), 5u);  // nothing changed yet

  Apply(Change::kDelete, paths[0], "");
  Apply(Change::kRename, paths[1], std::string(2000, 'b'));
  Apply(Change::kEditInPlace, paths[2], "edit");
  WriteWhole(paths[3].string() + ".gz", "gzip sibling");
  cache.Sweep();
  EXPECT_EQ(cache.Entries(), 1u);
  EXPECT_EQ(OpenDescriptors(), before + 1);

  std::shared_ptr<const OpenFile> file;
  ASSERT_EQ(OpenTagged(cache, paths[3].string(), kWholeName, info, file), 0);
  EXPECT_EQ(file->siblings, Bit(ContentCoding::kGzip));
}

}  // namespace
}  // namespace http
