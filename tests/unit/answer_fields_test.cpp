// The one list of fields of a file or listing answer: what each status keeps of it, its wire
// form, and the entry's written copy serving exactly when the answer's list is the entry's.
#include "http/files/answer_fields.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "http/files/coding/content_coding.hpp"
#include "http/files/open/version_values.hpp"

namespace http {
namespace {

constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
// The identity tag the open-file cache gives the entry (from its bytes) before describing it.
constexpr std::string_view kTag = "\"BrBatnM6YYV4r1-UiS85UA\"";
constexpr std::string_view kYear = "public, max-age=31536000, immutable";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";

std::shared_ptr<OpenFile> Entry(std::string_view type, bool fingerprinted = false) {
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

const WrittenFields& Written(const OpenFile& file, ContentCoding coding) {
  return file.fields.written[static_cast<std::size_t>(coding)];
}

std::string Line(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

// A fingerprinted script's 200 list, and what each status makes of it. The year and the
// content fields never reach an error answer, whatever order the list is written in.
TEST(AnswerFieldsTest, EachStatusFollowsFromTheListOfThe200) {
  const AnswerFields script{.last_modified = kDate,
                            .accepts_ranges = true,
                            .etag = kTag,
                            .varies_by_coding = true,
                            .cache_control = kYear,
                            .content_encoding = "br",
                            .content_type = kScript};
  const std::string validators = Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") +
                                 Line("Etag", kTag) + Line("Vary", "Accept-Encoding");
  const std::string repeated = Line("Etag", kTag) + Line("Vary", "Accept-Encoding");
  const std::string content = Line("Content-Encoding", "br") + Line("Content-Type", kScript) +
                              Line("X-Content-Type-Options", "nosniff");
  AnswerFields part = script;
  part.content_encoding = {};
  part.content_range = "bytes 0-9/1000";
  AnswerFields unsatisfiable = part;
  unsatisfiable.content_range = "bytes */1000";
  const AnswerFields listing{.last_modified = kDate,
                             .cache_control = "no-cache",
                             .content_type = "text/html; charset=utf-8"};
  struct Case {
    const char* name;
    const AnswerFields& fields;
    unsigned status;
    std::string expected;
  };
  const Case cases[] = {
      {"200", script, 200, validators + Line("Cache-Control", kYear) + content},
      {"304", script, 304, repeated + Line("Cache-Control", kYear)},
      {"304 without a tag", listing, 304,
       Line("Last-Modified", kDate) + Line("Cache-Control", "no-cache")},
      {"412", script, 412, validators},
      {"500", script, 500, validators},
      {"206", part, 206,
       validators + Line("Cache-Control", kYear) + Line("Content-Range", "bytes 0-9/1000") +
           Line("Content-Type", kScript) + Line("X-Content-Type-Options", "nosniff")},
      {"416", unsatisfiable, 416, validators + Line("Content-Range", "bytes */1000")},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendFields(out, FieldsFor(c.fields, c.status));
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // A no-cache is no freshness: an error answer keeps it.
  AnswerFields page = script;
  page.cache_control = "no-cache";
  EXPECT_EQ(FieldsFor(page, 412).cache_control, "no-cache");
}

TEST(AnswerFieldsTest, EntryWritesTheListOfItsVersionOnce) {
  const auto page = Entry("text/html; charset=utf-8");
  EXPECT_EQ(page->fields.last_modified, kDate);
  EXPECT_TRUE(page->fields.encoded_on_demand);  // compressible, 1000 bytes
  const WrittenFields& own = Written(*page, ContentCoding::kIdentity);
  const std::string repeated =
      Line("Etag", kTag) + Line("Vary", "Accept-Encoding") + Line("Cache-Control", "no-cache");
  EXPECT_EQ(own.text, Line("Last-Modified", kDate) + Line("Accept-Ranges", "bytes") + repeated +
                          Line("Content-Type", "text/html; charset=utf-8") +
                          Line("X-Content-Type-Options", "nosniff"));
  EXPECT_EQ(own.text.substr(own.not_modified_start, own.not_modified_length), repeated);

  // A fingerprinted script is kept a year; the tags of the forms the server may make follow
  // from its own, and each form's list carries its tag and coding.
  const auto script = Entry(kScript, true);
  EXPECT_EQ(Written(*script, ContentCoding::kIdentity).list.cache_control, kYear);
  for (const CodingRow& row : kCodingTable) {
    if (row.coding == ContentCoding::kIdentity) continue;
    const WrittenFields& form = Written(*script, row.coding);
    EXPECT_EQ(form.list.etag, script->fields.form_tags[static_cast<std::size_t>(row.coding)]);
    EXPECT_TRUE(form.text.find(Line("Content-Encoding", row.token)) != std::string::npos);
  }
  EXPECT_TRUE(script->fields.form_tags[0].starts_with("\"BrBatnM6YYV4r1-UiS85UA-br10-"));
  EXPECT_TRUE(script->fields.form_tags[2].starts_with("\"BrBatnM6YYV4r1-UiS85UA-gzip6-"));
  // A fingerprinted page is still a page.
  EXPECT_EQ(Written(*Entry("text/html; charset=utf-8", true), ContentCoding::kIdentity).text,
            own.text);

  const auto image = Entry("image/png");  // never encoded: no form lists kept
  EXPECT_EQ(Written(*image, ContentCoding::kIdentity).list.cache_control, "");
  EXPECT_TRUE(Written(*image, ContentCoding::kBrotli).text.empty());
}

// The entry's text serves the 200 and the 304 of the entry's very list; any other list (a
// provisional answer, a Vary a sibling adds, a date the clock replaced, another status) is
// written for the answer, from the same rule.
TEST(AnswerFieldsTest, WrittenTextServesOnlyTheEntrysOwnList) {
  const auto script = Entry(kScript, true);
  const WrittenFields& own = Written(*script, ContentCoding::kIdentity);
  std::string scratch;
  EXPECT_EQ(FieldsText(own.list, 200, &own, scratch).data(), own.text.data());
  EXPECT_EQ(FieldsText(own.list, 304, &own, scratch).data(),
            own.text.data() + own.not_modified_start);
  EXPECT_TRUE(scratch.empty());

  const std::string other_date = "Thu, 01 Jan 1970 00:00:01 GMT";
  const std::string equal_tag(kTag);  // the same text elsewhere: not the entry's own value
  AnswerFields provisional = own.list;
  provisional.cache_control = "no-cache";
  AnswerFields replaced_date = own.list;
  replaced_date.last_modified = other_date;
  AnswerFields copied_tag = own.list;
  copied_tag.etag = equal_tag;
  for (const AnswerFields* fields : {&provisional, &replaced_date, &copied_tag}) {
    for (unsigned status : {200u, 304u}) {
      scratch = "left over from an earlier answer";
      const std::string_view text = FieldsText(*fields, status, &own, scratch);
      std::string expected;
      AppendFields(expected, FieldsFor(*fields, status));
      EXPECT_EQ(text.data(), scratch.data());
      EXPECT_EQ(text, expected);
    }
  }
  scratch.clear();
  EXPECT_EQ(FieldsText(own.list, 412, &own, scratch).find(kYear), std::string_view::npos);
}

}  // namespace
}  // namespace http
