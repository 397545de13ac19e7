// The fields every file or listing answer carries whatever its status: the entry's copy for a
// file's own bytes, formatted anew for everything else, and the same list either way.
#include "http/files/cache_fields.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "http/files/version_fields.hpp"

namespace http {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// Device 1, inode 2, 1000 bytes, both times kModified in nanoseconds, in hexadecimal.
constexpr std::string_view kTag = "\"1-2-3e8-ae1b981bc490a00-ae1b981bc490a00\"";

std::shared_ptr<OpenFile> PageEntry(std::string_view type) {
  auto file = std::make_shared<OpenFile>();
  file->version.device = 1;
  file->version.inode = 2;
  file->version.size = 1000;
  file->version.modified = {kModified, 0};
  file->version.changed = {kModified, 0};
  file->type = type;
  DescribeVersion(*file);
  return file;
}

// The file's own bytes, described as the file service describes them.
Representation OwnBytes(std::shared_ptr<const OpenFile> file) {
  Representation representation;
  representation.type = file->type;
  representation.size = 1000;
  representation.accepts_ranges = true;
  representation.validators.last_modified = kModified;
  representation.validators.last_modified_text = file->fields.last_modified;
  representation.validators.etag = file->fields.entity_tag;
  representation.varies_by_coding = file->fields.encoded_on_demand;
  representation.file = std::move(file);
  return representation;
}

std::string Line(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

TEST(CacheFieldsTest, EntryKeepsTheFieldsOfItsVersion) {
  const auto page = PageEntry("text/html; charset=utf-8");
  EXPECT_EQ(page->fields.last_modified, kDate);
  EXPECT_EQ(page->fields.entity_tag, kTag);
  EXPECT_TRUE(page->fields.encoded_on_demand);  // compressible, 1000 bytes
  EXPECT_EQ(page->fields.shared, Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") +
                                     Line("Etag", kTag) + Line("Vary", "Accept-Encoding") +
                                     Line("Cache-Control", "no-cache"));

  const auto image = PageEntry("image/png");  // neither encoded nor revalidated each time
  EXPECT_FALSE(image->fields.encoded_on_demand);
  EXPECT_EQ(image->fields.shared,
            Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", kTag));
}

TEST(CacheFieldsTest, OwnBytesTakeTheEntrysFieldsWithoutFormatting) {
  const auto page = PageEntry("text/html; charset=utf-8");
  std::string scratch;
  const std::string_view fields = SharedFieldsOf(OwnBytes(page), scratch);
  EXPECT_EQ(fields.data(), page->fields.shared.data());
  EXPECT_TRUE(scratch.empty());
}

// Whatever the entry did not fix for its version is formatted per answer, with the same list.
TEST(CacheFieldsTest, AnswersTheEntryDoesNotDescribeAreFormatted) {
  const auto image = PageEntry("image/png");
  const auto page = PageEntry("text/html; charset=utf-8");
  const std::string own_image = image->fields.shared;
  struct Case {
    const char* name;
    Representation representation;
    std::string expected;
  };
  Case cases[] = {
      {"a sibling beside a file never encoded adds Vary", OwnBytes(image),
       own_image + Line("Vary", "Accept-Encoding")},
      {"a Last-Modified the clock replaced is formatted from the time", OwnBytes(page),
       Line("Last-Modified", "Thu, 01 Jan 1970 00:00:01 GMT") + Line("Accept-Ranges", "bytes") +
           Line("Etag", kTag) + Line("Vary", "Accept-Encoding") +
           Line("Cache-Control", "no-cache")},
      {"an encoded form carries its own tag", OwnBytes(page),
       Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", "\"tag-br\"") +
           Line("Vary", "Accept-Encoding") + Line("Cache-Control", "no-cache")},
      {"a listing has no ranges, no tag and no Vary", Representation{},
       Line("Last-Modified", kDate) + Line("Cache-Control", "no-cache")},
      {"a listing that could not be read has no Last-Modified", Representation{},
       Line("Cache-Control", "no-cache")},
  };
  cases[0].representation.varies_by_coding = true;
  cases[1].representation.validators.last_modified = 1;
  cases[1].representation.validators.last_modified_text = {};
  cases[2].representation.coding = ContentCoding::kBrotli;
  cases[2].representation.validators.etag = "\"tag-br\"";
  cases[3].representation.type = "text/html; charset=utf-8";
  cases[3].representation.validators.last_modified = kModified;
  cases[4].representation.type = "text/html; charset=utf-8";

  for (const Case& c : cases) {
    std::string scratch = "left over from an earlier answer";
    EXPECT_EQ(SharedFieldsOf(c.representation, scratch), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace http
