// The fields every file or listing answer carries whatever its status: the entry's copy for a
// file's own bytes, formatted anew for everything else, and the same list either way.
#include "http/files/cache_fields.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "http/files/content_coding.hpp"
#include "http/files/version_fields.hpp"

namespace http {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// The identity tag the open-file cache gives the entry (from its bytes) before describing it.
constexpr std::string_view kTag = "\"BrBatnM6YYV4r1-UiS85UA\"";
// 31536000 seconds are 365 days of 86400.
constexpr std::string_view kYear = "public, max-age=31536000, immutable";

// Only the inputs are set by hand; DescribeVersion derives the other fields the tests read, so the
// inputs have to be in place before it is called.
std::shared_ptr<OpenFile> PageEntry(std::string_view type, bool fingerprinted = false) {
  auto file = std::make_shared<OpenFile>();
  file->version.device = 1;
  file->version.inode = 2;
  file->version.size = 1000;
  file->version.modified = {kModified, 0};
  file->version.changed = {kModified, 0};
  file->type = type;
  file->fields.entity_tag = kTag;
  file->fields.fingerprinted = fingerprinted;
  DescribeVersion(*file);
  return file;
}

// The file's own bytes, described as the file service describes them.
Representation OwnBytes(std::shared_ptr<const OpenFile> file) {
  Representation representation;
  representation.type = file->type;
  // Matches the version size PageEntry sets.
  representation.size = 1000;
  representation.accepts_ranges = true;
  representation.validators.last_modified = kModified;
  representation.validators.last_modified_text = file->fields.last_modified;
  representation.validators.etag = file->fields.entity_tag;
  representation.varies_by_coding = file->fields.varies_by_coding;
  representation.fingerprinted = file->fields.fingerprinted;
  // Moved last, because the lines above still read through file, which the move leaves null.
  representation.file = std::move(file);
  return representation;
}

// Expected lists are these lines joined, so comparing them fixes the order, the spelling of names
// and the line ends, not just the set of fields.
std::string Line(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

TEST(CacheFieldsTest, EntryKeepsTheFieldsOfItsVersion) {
  const auto page = PageEntry("text/html; charset=utf-8");
  EXPECT_EQ(page->fields.last_modified, kDate);
  EXPECT_EQ(page->fields.entity_tag, kTag);
  EXPECT_TRUE(page->fields.encoded_on_demand);  // compressible, 1000 bytes
  EXPECT_EQ(page->fields.Shared(ContentCoding::kIdentity),
            Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", kTag) +
                Line("Vary", "Accept-Encoding") + Line("Cache-Control", "no-cache"));

  const auto image = PageEntry("image/png");  // neither encoded nor revalidated each time
  EXPECT_FALSE(image->fields.encoded_on_demand);
  EXPECT_EQ(image->fields.Shared(ContentCoding::kIdentity),
            Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", kTag));

  // A fingerprinted script is kept a year; the tags of the forms the server may make follow
  // from its own.
  const auto script = PageEntry("text/javascript; charset=utf-8", true);
  EXPECT_EQ(script->fields.Shared(ContentCoding::kIdentity),
            Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", kTag) +
                Line("Vary", "Accept-Encoding") + Line("Cache-Control", kYear));
  EXPECT_TRUE(script->fields.form_tags[0].starts_with("\"BrBatnM6YYV4r1-UiS85UA-br10-"));
  EXPECT_TRUE(script->fields.form_tags[2].starts_with("\"BrBatnM6YYV4r1-UiS85UA-gzip6-"));
  // A fingerprinted page is still a page.
  EXPECT_EQ(PageEntry("text/html; charset=utf-8", true)->fields.Shared(ContentCoding::kIdentity),
            page->fields.Shared(ContentCoding::kIdentity));
}

TEST(CacheFieldsTest, OwnBytesTakeTheEntrysFieldsWithoutFormatting) {
  const auto page = PageEntry("text/html; charset=utf-8");
  std::string scratch;
  const std::string_view fields = SharedFieldsOf(OwnBytes(page), scratch);
  EXPECT_EQ(fields.data(), page->fields.Shared(ContentCoding::kIdentity).data());
  EXPECT_TRUE(scratch.empty());
}

// A form the server made of the version is answered with the entry's fields for that form:
// the same list with the form's tag, and its Content-Encoding before the Content-Type.
TEST(CacheFieldsTest, FormsOfTheVersionTakeTheEntrysFieldsWithoutFormatting) {
  const auto page = PageEntry("text/html; charset=utf-8");
  for (const CodingRow& row : kCodingTable) {
    if (row.coding == ContentCoding::kIdentity) continue;
    SCOPED_TRACE(row.token);
    const auto coding = static_cast<std::size_t>(row.coding);
    Representation form = OwnBytes(page);
    form.coding = row.coding;
    form.held_bytes = std::make_shared<const std::string>("encoded");
    form.validators.etag = page->fields.form_tags[coding];
    std::string scratch;
    const std::string_view fields = SharedFieldsOf(form, scratch);
    EXPECT_EQ(fields.data(), page->fields.Shared(row.coding).data());
    EXPECT_TRUE(scratch.empty());
    EXPECT_EQ(fields, Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") +
                          Line("Etag", page->fields.form_tags[coding]) +
                          Line("Vary", "Accept-Encoding") + Line("Cache-Control", "no-cache"));
    EXPECT_EQ(
        page->fields.Content(row.coding),
        Line("Content-Encoding", row.token) + Line("Content-Type", "text/html; charset=utf-8"));
  }
  const auto image = PageEntry("image/png");  // never encoded: no form fields kept
  for (const CodingRow& row : kCodingTable) {
    if (row.coding == ContentCoding::kIdentity) continue;
    EXPECT_TRUE(image->fields.Shared(row.coding).empty() &&
                image->fields.Content(row.coding).empty());
  }
}

// Whatever the entry did not fix for its version is formatted per answer, with the same list.
TEST(CacheFieldsTest, AnswersTheEntryDoesNotDescribeAreFormatted) {
  const auto image = PageEntry("image/png");
  const auto page = PageEntry("text/html; charset=utf-8");
  const auto script = PageEntry("text/javascript; charset=utf-8", true);
  const std::string own_image(image->fields.Shared(ContentCoding::kIdentity));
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
      {"a provisional answer is no-cache, not immutable", OwnBytes(script),
       Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", kTag) +
           Line("Vary", "Accept-Encoding") + Line("Cache-Control", "no-cache")},
      {"a 304 for a form not made yet carries the form's tag and a year", OwnBytes(script),
       Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + Line("Etag", "\"tag-br\"") +
           Line("Vary", "Accept-Encoding") + Line("Cache-Control", kYear)},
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
  cases[3].representation.provisional = true;
  cases[4].representation.validators.etag = "\"tag-br\"";
  cases[5].representation.type = "text/html; charset=utf-8";
  cases[5].representation.validators.last_modified = kModified;
  cases[6].representation.type = "text/html; charset=utf-8";

  for (const Case& c : cases) {
    std::string scratch = "left over from an earlier answer";
    EXPECT_EQ(SharedFieldsOf(c.representation, scratch), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace http
