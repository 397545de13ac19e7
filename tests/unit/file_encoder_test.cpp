#include "http/files/coding/file_encoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "http/files/coding/compression.hpp"
#include "http/files/file_bounds.hpp"
#include "support/content_tags.hpp"
#include "support/decoders.hpp"
#include "support/temp_dir.hpp"

namespace http {
namespace {

std::string PageText(std::size_t size, const std::string& word = "paragraph") {
  std::string text;
  while (text.size() < size) text += "<p class=\"note\">A " + word + " of the page.</p>\n";
  text.resize(size);
  return text;
}

// A file in a fresh temporary folder, open for reading.
class EncoderFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Writes `bytes` into the file (in place when it exists, as `cp` does).
  void Write(const std::string& bytes) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }

  // The identity tag of what the file holds now, as the support library makes it.
  std::string Tag() const {
    std::ifstream in(path_, std::ios::binary);
    return testing_support::ContentTag(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }

  struct stat Stat() const {
    struct stat info {};
    EXPECT_EQ(::fstat(fd_, &info), 0);
    return info;
  }

  // A moment when the file's present version has settled.
  timespec SettledNow() const {
    timespec now = Stat().st_ctim;
    now.tv_sec += kSettleTime.count() + 1;
    return now;
  }

  testing_support::TempDir folder_;
  std::string path_ = folder_.path() / "app.js";
  int fd_ = -1;
};

// `encoded` undone by its coding's own decoder, not by the code under test.
std::string Decoded(ContentCoding coding, const std::string& encoded, std::size_t size) {
  return testing_support::DecodeContent(CodingName(coding), encoded, size);
}

TEST_F(EncoderFileTest, EncodesExactlyTheVersionRead) {
  const std::string page = PageText(10'000);
  Write(page);
  const FileVersion version = FileVersion::Of(Stat());
  std::string encoded = "left over";
  for (ContentCoding coding :
       {ContentCoding::kBrotli, ContentCoding::kZstd, ContentCoding::kGzip}) {
    ASSERT_EQ(EncodeFile(fd_, version, Tag(), coding, encoded), EncodeOutcome::kEncoded);
    EXPECT_LT(encoded.size(), page.size()) << CodingName(coding);
    EXPECT_EQ(Decoded(coding, encoded, page.size()), page) << CodingName(coding);
  }
}

// Rested by its stamps SettleTimeOf after them, or by the process's own clock that long after
// it first saw the version, whichever comes first: a version stamped a year ahead rests too.
// A status-change time with a sub-second part shows stamps fine enough for kFineSettleTime; on
// a whole second, the file system may stamp whole seconds: kSettleTime.
TEST_F(EncoderFileTest, RestedByStampOrBySinceFirstSeen) {
  Write(PageText(10'000));
  const FileVersion fine = FileVersion::Of(Stat());
  ASSERT_NE(fine.changed.tv_nsec, 0) << "a file system stamping whole seconds";
  FileVersion coarse = fine;
  coarse.changed.tv_nsec = 0;
  coarse.modified = coarse.changed;
  EXPECT_EQ(SettleTimeOf(fine), kFineSettleTime);
  EXPECT_EQ(SettleTimeOf(coarse), kSettleTime);
  const auto seen = std::chrono::steady_clock::now();
  for (const FileVersion& version : {fine, coarse}) {
    const std::chrono::nanoseconds settle = SettleTimeOf(version);
    const auto at = [&](std::chrono::nanoseconds after) {
      const std::chrono::nanoseconds since_epoch =
          std::chrono::seconds(version.changed.tv_sec) +
          std::chrono::nanoseconds(version.changed.tv_nsec) + after;
      return timespec{static_cast<time_t>(since_epoch.count() / 1'000'000'000),
                      static_cast<long>(since_epoch.count() % 1'000'000'000)};
    };
    EXPECT_FALSE(Rested(version, at(settle - std::chrono::nanoseconds(1)), seen, seen));
    EXPECT_TRUE(Rested(version, at(settle), seen, seen));

    FileVersion ahead = version;
    ahead.modified.tv_sec = ahead.changed.tv_sec = version.changed.tv_sec + 365 * 24 * 3600;
    EXPECT_FALSE(Rested(ahead, at(settle), seen, seen + settle - std::chrono::milliseconds(1)));
    EXPECT_TRUE(Rested(ahead, at(settle), seen, seen + settle));
  }
}

// Bytes that are not those the tag was made from (two writes within one tick of the file
// system's clock, before the version rested) are not encoded under that tag.
TEST_F(EncoderFileTest, RefusesBytesItsTagDoesNotName) {
  Write(PageText(10'000, "paragraph"));
  const std::string tag = Tag();
  Write(PageText(10'000, "PARAGRAPH"));
  std::string encoded;
  EXPECT_EQ(EncodeFile(fd_, FileVersion::Of(Stat()), tag, ContentCoding::kGzip, encoded),
            EncodeOutcome::kChanged);
  EXPECT_EQ(encoded, "");
  EXPECT_EQ(EncodeFile(fd_, FileVersion::Of(Stat()), Tag(), ContentCoding::kGzip, encoded),
            EncodeOutcome::kEncoded);
}

// The request saw one version; by the time the encoder reads, the file is another. Neither
// a rewrite of the same size that keeps the modification time (cp -p, rsync into place)
// nor growth may yield an entry for the version the request saw.
TEST_F(EncoderFileTest, RefusesAFileChangedSinceItsVersionWasTaken) {
  Write(PageText(10'000, "paragraph"));
  const struct stat before = Stat();
  const FileVersion version = FileVersion::Of(before);
  std::string encoded;

  Write(PageText(10'000, "PARAGRAPH"));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd_, times), 0);
  ASSERT_EQ(Stat().st_size, before.st_size);
  ASSERT_EQ(Stat().st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(EncodeFile(fd_, version, Tag(), ContentCoding::kGzip, encoded),
            EncodeOutcome::kChanged);
  EXPECT_EQ(encoded, "");

  Write(PageText(12'000));
  EXPECT_EQ(EncodeFile(fd_, version, Tag(), ContentCoding::kGzip, encoded),
            EncodeOutcome::kChanged);
}

TEST_F(EncoderFileTest, IncompressibleAndOversizedAreNotEncoded) {
  std::mt19937 random(3);
  std::string noise(20'000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  Write(noise);
  std::string encoded;
  EXPECT_EQ(EncodeFile(fd_, FileVersion::Of(Stat()), Tag(), ContentCoding::kBrotli, encoded),
            EncodeOutcome::kNotWorth);
  EXPECT_EQ(encoded, "");
  FileVersion huge = FileVersion::Of(Stat());
  huge.size = static_cast<off_t>(kMaxEncodedFileBytes + 1);
  EXPECT_EQ(EncodeFile(fd_, huge, Tag(), ContentCoding::kBrotli, encoded), EncodeOutcome::kFailed);
}

// The first request is answered in identity while the form is made in the background; the
// next finds it. A new version starts over and never gets the old form.
TEST_F(EncoderFileTest, BackgroundEncoderServesFromTheSecondRequest) {
  CompressedCache cache(1 << 20);
  BackgroundEncoder encoder(cache, 8, 2);
  const std::string first = PageText(30'000, "first");
  Write(first);
  const struct stat info = Stat();
  BackgroundEncoder::Found found =
      encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kBrotli, {});
  EXPECT_EQ(found.bytes, nullptr);
  EXPECT_FALSE(found.final);  // the identity answer meanwhile is provisional
  encoder.WaitIdle();
  found = encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kBrotli, {});
  ASSERT_NE(found.bytes, nullptr);
  EXPECT_EQ(Decoded(ContentCoding::kBrotli, *found.bytes, first.size()), first);

  const std::string second = PageText(30'000, "second");
  Write(second);
  const struct stat changed = Stat();
  EXPECT_EQ(encoder.FindOrSchedule(fd_, changed, Tag(), ContentCoding::kBrotli, {}).bytes, nullptr);
  encoder.WaitIdle();
  found = encoder.FindOrSchedule(fd_, changed, Tag(), ContentCoding::kBrotli, {});
  ASSERT_NE(found.bytes, nullptr);
  EXPECT_EQ(Decoded(ContentCoding::kBrotli, *found.bytes, second.size()), second);
}

// A version that does not shrink is answered in identity for good: final, not provisional.
TEST_F(EncoderFileTest, NotWorthEncodingIsFinal) {
  std::mt19937 random(5);
  std::string noise(20'000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  Write(noise);
  CompressedCache cache(1 << 20);
  BackgroundEncoder encoder(cache, 8, 2);
  EXPECT_FALSE(encoder.FindOrSchedule(fd_, Stat(), Tag(), ContentCoding::kGzip, {}).final);
  encoder.WaitIdle();
  const BackgroundEncoder::Found found =
      encoder.FindOrSchedule(fd_, Stat(), Tag(), ContentCoding::kGzip, {});
  EXPECT_EQ(found.bytes, nullptr);
  EXPECT_TRUE(found.final);
}

// A full queue schedules nothing and leaves no claim behind; with room, the form asked for is
// made.
TEST_F(EncoderFileTest, BackgroundEncoderSchedulesOnlyWhatItCanFinish) {
  Write(PageText(30'000));
  const struct stat info = Stat();
  CompressedCache cache(1 << 20);
  {
    BackgroundEncoder encoder(cache, 0, 1);
    EXPECT_EQ(encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kGzip, {}).bytes, nullptr);
    EXPECT_EQ(cache.Entries(), 0u);
    EXPECT_EQ(encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kIdentity, {}).bytes,
              nullptr);
  }
  // With room in the queue, the claim given up above is made again.
  BackgroundEncoder encoder(cache, 1, 1);
  EXPECT_EQ(encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kGzip, {}).bytes, nullptr);
  encoder.WaitIdle();
  EXPECT_NE(encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kGzip, {}).bytes, nullptr);
}

// The first miss schedules every coding's form, so a client preferring another coding finds
// its form made too; a version not rested yet is read only once it has, and a version that
// changed by then leaves no form of either.
TEST_F(EncoderFileTest, FirstMissSchedulesEveryFormForWhenTheVersionHasRested) {
  const std::string page = PageText(30'000);
  Write(page);
  const struct stat info = Stat();
  CompressedCache cache(1 << 20);
  BackgroundEncoder encoder(cache, 8, 2);
  const auto rested_at = BackgroundEncoder::Clock::now() + std::chrono::milliseconds(300);
  EXPECT_EQ(encoder.FindOrSchedule(fd_, info, Tag(), ContentCoding::kBrotli, rested_at).bytes,
            nullptr);
  encoder.WaitIdle();
  EXPECT_GE(BackgroundEncoder::Clock::now(), rested_at);
  for (const ContentCoding coding :
       {ContentCoding::kBrotli, ContentCoding::kZstd, ContentCoding::kGzip}) {
    const BackgroundEncoder::Found found = encoder.FindOrSchedule(fd_, info, Tag(), coding, {});
    ASSERT_NE(found.bytes, nullptr) << CodingName(coding);
    EXPECT_EQ(Decoded(coding, *found.bytes, page.size()), page);
  }

  Write(PageText(30'000, "second"));
  const struct stat second = Stat();
  const auto later = BackgroundEncoder::Clock::now() + std::chrono::milliseconds(200);
  EXPECT_EQ(encoder.FindOrSchedule(fd_, second, Tag(), ContentCoding::kGzip, later).bytes, nullptr);
  Write(PageText(30'000, "third"));  // before it has rested
  encoder.WaitIdle();
  EXPECT_EQ(encoder.FindOrSchedule(fd_, second, Tag(), ContentCoding::kGzip, later).bytes, nullptr);
}

}  // namespace
}  // namespace http
