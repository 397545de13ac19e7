/*
 * Checks the text of FileEntityTag: device, inode, size, modification time and change time in
 * hexadecimal, joined by dashes inside quotes, with a suffix for any coding but identity. Version
 * builds the input from plain numbers, so no real file is needed.
 */
#include "http/files/entity_tag.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace http {
namespace {

// The parameters stand in the order in which the tag prints them.
FileVersion Version(dev_t device, ino_t inode, off_t size, timespec modified, timespec changed) {
  FileVersion version;
  version.device = device;
  version.inode = inode;
  version.size = size;
  version.modified = modified;
  version.changed = changed;
  return version;
}

TEST(FileEntityTagTest, ShowsTheVersionInHexadecimalAndTheCoding) {
  // Each time is printed as one count of nanoseconds: 1 s and 5 ns is 1,000,000,005, or 3b9aca05,
  // and 2 s is 77359400. The size 1000 is 3e8.
  const FileVersion version = Version(0xfd01, 0x2a3b, 1000, {1, 5}, {2, 0});
  struct Case {
    ContentCoding coding;
    const char* tag;
  };
  const Case cases[] = {
      {ContentCoding::kIdentity, "\"fd01-2a3b-3e8-3b9aca05-77359400\""},
      {ContentCoding::kBrotli, "\"fd01-2a3b-3e8-3b9aca05-77359400-br\""},
      {ContentCoding::kZstd, "\"fd01-2a3b-3e8-3b9aca05-77359400-zstd\""},
      {ContentCoding::kGzip, "\"fd01-2a3b-3e8-3b9aca05-77359400-gzip\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileEntityTag(version, c.coding).view(), c.tag);
  // Zeros are one digit each; a default tag is empty.
  EXPECT_EQ(FileEntityTag(Version(0, 0, 0, {}, {}), ContentCoding::kIdentity).view(),
            "\"0-0-0-0-0\"");
  EXPECT_EQ(FileEntityTag().view(), "");
}

// The longest tag fills the storage exactly: every part at 16 digits and the longest name.
TEST(FileEntityTagTest, LongestVersionFits) {
  const auto most = std::numeric_limits<ino_t>::max();
  // A time of -1 s and 999,999,999 ns is -1 ns in all, which takes all 16 digits as an unsigned
  // 64-bit number. The largest off_t starts with 7 but is 16 digits long as well.
  const FileVersion version =
      Version(static_cast<dev_t>(most), most, std::numeric_limits<off_t>::max(), {-1, 999'999'999},
              {-1, 999'999'999});
  const FileEntityTag longest(version, ContentCoding::kZstd);
  const std::string_view tag = longest.view();
  // Two quotes, five parts of 16 digits, four dashes and the 5 characters of -zstd make 91.
  EXPECT_EQ(tag.size(), 2u + 16 + 1 + 16 + 1 + 16 + 1 + 16 + 1 + 16 + 5);
  EXPECT_EQ(tag.substr(0, 36), "\"ffffffffffffffff-ffffffffffffffff-7");
  EXPECT_TRUE(tag.ends_with("-zstd\""));
}

// Any part of the version, or the coding, changes the tag.
TEST(FileEntityTagTest, EveryPartOfTheVersionCounts) {
  const FileVersion base = Version(1, 2, 3, {4, 5}, {6, 7});
  // Each version differs from base in one part alone. The times differ only in their nanoseconds,
  // so a tag made from whole seconds would fail here.
  const FileVersion changed[] = {
      Version(9, 2, 3, {4, 5}, {6, 7}), Version(1, 9, 3, {4, 5}, {6, 7}),
      Version(1, 2, 9, {4, 5}, {6, 7}), Version(1, 2, 3, {4, 9}, {6, 7}),
      Version(1, 2, 3, {4, 5}, {6, 9}),
  };
  const FileEntityTag tag(base, ContentCoding::kIdentity);
  for (const FileVersion& version : changed) {
    EXPECT_NE(FileEntityTag(version, ContentCoding::kIdentity).view(), tag.view());
  }
  EXPECT_NE(FileEntityTag(base, ContentCoding::kGzip).view(), tag.view());
}

}  // namespace
}  // namespace http
