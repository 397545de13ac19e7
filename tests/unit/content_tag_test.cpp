#include "http/files/version/content_tag.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "http/files/file_bounds.hpp"
#include "http/files/version/unique_fd.hpp"
#include "support/file_changes.hpp"

namespace http {
namespace {

using testing_support::SetOldMtime;
using testing_support::WriteWhole;

class ContentTagTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/content-tag-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The identity tag of a file `name` holding `content`, stamped with one old time.
  std::string TagOfNew(const std::string& name, std::string_view content) {
    const std::filesystem::path path = dir_ / name;
    WriteWhole(path, content);
    SetOldMtime(path);
    return TagOf(path);
  }
  static std::string TagOf(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return "open failed";
    return MakeIdentityTag(fd.get(), FileVersion::Of(info));
  }

  std::filesystem::path dir_;
};

// XXH3-128 in canonical (big-endian) order, in base64url without padding; the digests are
// the library's published values for "" and "abc".
TEST_F(ContentTagTest, HashOfTheBytesInBase64Url) {
  EXPECT_EQ(TagOfNew("empty", ""), "\"maoG0wFHmNhgAcMkRo1Jfw\"");   // 99aa06d3014798d8...
  EXPECT_EQ(TagOfNew("abc", "abc"), "\"BrBatnM6YYV4r1-UiS85UA\"");  // 06b05ab6733a6185...
}

// The tag depends on the bytes alone: not on the name, the inode, the mode or the times;
// and bytes that differ give another tag even at equal size and modification time.
TEST_F(ContentTagTest, SameBytesSameTagOtherBytesOtherTag) {
  const std::string content(300'000, 'x');
  const std::string tag = TagOfNew("a.js", content);
  EXPECT_EQ(TagOfNew("copy.js", content), tag);
  ASSERT_EQ(::chmod((dir_ / "copy.js").c_str(), 0600), 0);
  EXPECT_EQ(TagOf(dir_ / "copy.js"), tag);
  std::string other = content;
  other[150'000] = 'y';
  EXPECT_NE(TagOfNew("other.js", other), tag);
}

// A file found longer or shorter than the version says is not tagged: its bytes are not
// the version's.
TEST_F(ContentTagTest, NoTagForBytesThatAreNotTheVersion) {
  const std::filesystem::path path = dir_ / "f";
  WriteWhole(path, "abcdef");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  ASSERT_EQ(::fstat(fd.get(), &info), 0);
  FileVersion version = FileVersion::Of(info);
  for (off_t size : {off_t{5}, off_t{7}}) {
    version.size = size;
    EXPECT_EQ(MakeIdentityTag(fd.get(), version), "") << size;
  }
}

// Past the hashing bound the tag is made from the stamps, status-change time included: a
// same-size rewrite that keeps the modification time gets another tag. It is one character
// longer than a content tag, so the two forms cannot meet. Derived tags add their form inside
// the quotes, weak ones too.
TEST_F(ContentTagTest, StampTagsAndDerivedTags) {
  FileVersion large;
  large.device = 8;
  large.inode = 1234;
  large.size = static_cast<off_t>(kMaxHashedFileBytes + 1);
  large.modified = {1'600'000'000, 5};
  large.changed = {1'700'000'000, 7};
  const std::string tag = StampEntityTag(large);
  EXPECT_EQ(tag.size(), 25u);
  EXPECT_TRUE(tag.starts_with("\"L")) << tag;
  EXPECT_EQ(StampEntityTag(large), tag);
  FileVersion changed[5] = {large, large, large, large, large};
  changed[0].device = 9;
  changed[1].inode = 1235;
  changed[2].size += 1;
  changed[3].modified.tv_nsec = 6;
  changed[4].changed.tv_nsec = 8;
  for (const FileVersion& other : changed) EXPECT_NE(StampEntityTag(other), tag);

  EXPECT_EQ(DerivedEntityTag("\"BrBatnM6YYV4r1-UiS85UA\"", "br11-1.0.9"),
            "\"BrBatnM6YYV4r1-UiS85UA-br11-1.0.9\"");
  EXPECT_EQ(DerivedEntityTag(WeakEntityTag("\"BrBatnM6YYV4r1-UiS85UA\""), "br"),
            "W/\"BrBatnM6YYV4r1-UiS85UA-br\"");
}

// A library's version string goes into encoded forms' tags: whatever it holds, only what an
// entity-tag may hold is kept.
TEST(EntityTagCharactersTest, KeepsOnlyEntityTagCharacters) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  const Case cases[] = {
      {"1.3.0.1", "1.3.0.1"},
      {"1.5.5", "1.5.5"},
      {"1.2.13 (motley)", "1.2.13(motley)"},
      {"1.0\"9", "1.09"},
      {"1.0\r\nX-Injected: 1", "1.0X-Injected:1"},
      {"!#~", "!#~"},
      {std::string_view("1\x00\x1f\x7f\x80\xff.2", 8), "1.2"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntityTagCharacters(c.text), c.kept) << c.text;
  }
}

}  // namespace
}  // namespace http
