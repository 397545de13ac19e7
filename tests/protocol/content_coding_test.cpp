// Content codings, entity-tags and caching fields of file answers as a client sees them:
// which bytes each Accept-Encoding gets (precompressed siblings, the background encoder's
// forms, the file's own bytes), each coding's bytes decoded back to the file, the tags that
// validate them, and the fields that tell caches how to keep them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "support/answer_parts.hpp"
#include "support/decoders.hpp"
#include "support/encoded_forms.hpp"
#include "support/expected_answers.hpp"
#include "support/file_access.hpp"
#include "support/must_run.hpp"
#include "support/requests.hpp"
#include "support/script_text.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

constexpr char kScriptType[] = "text/javascript; charset=utf-8";
constexpr char kVary[] = "Vary: Accept-Encoding\r\n";
// An identity answer to a client that accepts a coding whose form is still being made.
constexpr char kProvisional[] = "Vary: Accept-Encoding\r\nCache-Control: no-cache\r\n";

// One exchange, unmasked.
std::string RawExchange(std::uint16_t port, std::string_view request, bool head = false) {
  RawClient client(port);
  client.Send(request);
  return client.ReadResponse(head);
}

// The entity-tag of `answer`, checked to be a strong one (RFC 9110 8.8.3); what it is made of
// is the server's own business.
std::string TagOf(const std::string& answer) {
  const std::string tag = FieldOf(answer, "Etag");
  EXPECT_TRUE(std::regex_match(tag, std::regex("\"[\\x21\\x23-\\x7e]+\""))) << tag;
  return tag;
}

// 200 with `body` sent in `coding` (empty: identity) for a file of `type`.
std::string Encoded(std::string_view type, std::string_view coding, std::string_view body,
                    std::string_view caching = kVary) {
  std::string fields = FileFields() + std::string(caching);
  if (!coding.empty()) fields += "Content-Encoding: " + std::string(coding) + "\r\n";
  return "HTTP/1.1 200 OK\r\n" + fields + "Content-Type: " + std::string(type) +
         "\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string AcceptEncoding(std::string_view value) {
  return "Accept-Encoding: " + std::string(value) + "\r\n";
}

class ContentCodingTest : public ::testing::Test {
 protected:
  std::filesystem::path dist() const { return dir_.path() / "dist"; }

  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

// Precompressed siblings, each with bytes of its own so the answer shows which one went out.
// The table is the negotiation: weights, ties, "*", identity, unknown and malformed values.
TEST_F(ContentCodingTest, AcceptEncodingChoosesAmongPrecompressedSiblings) {
  const std::string script = ScriptText(4000);
  dir_.WriteFile("dist/app.js", script);
  dir_.WriteFile("dist/app.js.br", "brotli sibling bytes");
  dir_.WriteFile("dist/app.js.zst", "zstd sibling bytes");
  dir_.WriteFile("dist/app.js.gz", "gzip sibling bytes");
  const std::string br = Encoded(kScriptType, "br", "brotli sibling bytes");
  const std::string zstd = Encoded(kScriptType, "zstd", "zstd sibling bytes");
  const std::string gzip = Encoded(kScriptType, "gzip", "gzip sibling bytes");
  const std::string identity = Encoded(kScriptType, "", script);
  std::string many_unknown;
  for (int i = 0; i < 5000; ++i) many_unknown += "x-unknown-" + std::to_string(i) + ";q=0.5, ";
  struct Case {
    const char* accept_encoding;  // nullptr: no field
    std::string coding;           // of the answer, "" for identity
    const std::string& expected;
  };
  const Case cases[] = {
      {"gzip, deflate, br, zstd", "br", br},  // what Chromium sends
      {"gzip", "gzip", gzip},
      {"x-gzip", "gzip", gzip},
      {"GZIP", "gzip", gzip},
      {"zstd", "zstd", zstd},
      {"zstd;q=0.9, gzip", "gzip", gzip},
      {"br;q=0.5, zstd;q=0.5, gzip;q=0.5", "br", br},  // a tie goes to the smallest
      {"gzip;q=0.001, zstd;q=0.002", "zstd", zstd},
      {"*", "br", br},
      {"*;q=0.5, gzip", "gzip", gzip},
      {"br;q=0, *", "zstd", zstd},
      {"identity, gzip;q=0.5", "", identity},
      {"identity;q=0", "", identity},  // nothing else is acceptable: the file's bytes anyway
      {"identity;q=0, gzip;q=0.1", "gzip", gzip},
      {"compress, deflate", "", identity},
      {"", "", identity},
      {nullptr, "", identity},
      {"gzip;q=0.0001", "", identity},  // more than three decimals: malformed, not guessed at
      {"gzip;q=0.5000000000000000000000000000000000000000000000000001", "", identity},
      {"gzip;level=9", "", identity},
      {"br;q=2", "", identity},
  };
  // Each coding's bytes have one tag, whichever Accept-Encoding chose them, and no two
  // codings share one.
  std::map<std::string, std::string> tags;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_encoding == nullptr ? "(none)" : c.accept_encoding);
    const std::string fields = c.accept_encoding ? AcceptEncoding(c.accept_encoding) : "";
    const std::string answer = RawExchange(server_.port(), Get("/app.js", fields));
    EXPECT_EQ(MaskDate(answer), c.expected);
    EXPECT_EQ(tags.try_emplace(c.coding, TagOf(answer)).first->second, TagOf(answer));
  }
  std::set<std::string> distinct;
  for (const auto& [coding, tag] : tags) distinct.insert(tag);
  EXPECT_EQ(distinct.size(), 4u);
  // Thousands of entries cost one pass, and a known coding after them still counts.
  EXPECT_EQ(Exchange(server_.port(), Get("/app.js", AcceptEncoding(many_unknown + "zstd"))), zstd);
  // Several fields are one list.
  EXPECT_EQ(Exchange(server_.port(),
                     Get("/app.js", AcceptEncoding("identity;q=0.1") + AcceptEncoding("gzip"))),
            gzip);
  // A sibling asked for by its own name is a file of its own.
  EXPECT_EQ(Exchange(server_.port(), Get("/app.js.gz", AcceptEncoding("gzip"))),
            File("application/gzip", "gzip sibling bytes"));
}

// A sibling that cannot be used is passed over as if absent, never an error for the file:
// older than the file, not a regular file, or unreadable. An image varies only when a usable
// sibling exists.
TEST_F(ContentCodingTest, UnusableSiblingsArePassedOver) {
  const std::string png("\x89PNG\r\n\x1A\n" + std::string(600, 'p'));
  dir_.WriteFile("dist/old.png", png, 784111777);
  dir_.WriteFile("dist/old.png.br", "stale brotli", 784111776);  // a second older
  dir_.WriteFile("dist/dir.png", png);
  std::filesystem::create_directories(dist() / "dir.png.gz");
  dir_.WriteFile("dist/fifo.png", png);
  ASSERT_EQ(::mkfifo((dist() / "fifo.png.zst").c_str(), 0644), 0);
  dir_.WriteFile("dist/plain.png", png);
  dir_.WriteFile("dist/photo.png", png);
  dir_.WriteFile("dist/photo.png.br", "brotli photo");  // same time: as new as the file

  const std::string identity = Encoded("image/png", "", png, "");
  for (const char* target : {"/old.png", "/dir.png", "/fifo.png", "/plain.png"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Exchange(server_.port(), Get(target, AcceptEncoding("br, zstd, gzip"))), identity);
    EXPECT_EQ(Exchange(server_.port(), Get(target)), identity);
  }
  EXPECT_EQ(Exchange(server_.port(), Get("/photo.png", AcceptEncoding("br"))),
            Encoded("image/png", "br", "brotli photo"));
  EXPECT_EQ(Exchange(server_.port(), Get("/photo.png")), Encoded("image/png", "", png));

  if (!FilePermissionsObeyed()) SKIP_OR_FAIL("cannot give up root's file access");
  ASSERT_EQ(::chmod((dist() / "photo.png.br").c_str(), 0), 0);
  EXPECT_EQ(Exchange(server_.port(), Get("/photo.png", AcceptEncoding("br"))),
            Encoded("image/png", "", png));
  ::chmod((dist() / "photo.png.br").c_str(), 0644);
}

// Without a sibling, the background encoder makes each form once the file is old enough; the
// first request gets the file's bytes, later ones the form, which decodes to the file.
TEST_F(ContentCodingTest, EncodedFormsDecodeToTheFile) {
  const std::string script = ScriptText(20000);
  dir_.WriteFile("dist/app.js", script);
  std::set<std::string> tags;
  for (const char* coding : {"br", "zstd", "gzip"}) {
    SCOPED_TRACE(coding);
    const std::string answer = AwaitEncoded(server_.port(), "/app.js", coding);
    ASSERT_EQ(FieldOf(answer, "Content-Encoding"), coding) << answer.substr(0, 400);
    const std::string body = BodyOf(answer);
    EXPECT_LT(body.size(), script.size() / 2);
    EXPECT_EQ(DecodeContent(coding, body, script.size()), script);
    EXPECT_EQ(MaskDate(answer), Encoded(kScriptType, coding, body));
    EXPECT_TRUE(tags.insert(TagOf(answer)).second) << "a tag shared with another coding";
    // HEAD gets the same head.
    EXPECT_EQ(Exchange(server_.port(), Request("HEAD", "/app.js", AcceptEncoding(coding)), true),
              HeadOnly(MaskDate(answer)));
  }
  // Without Accept-Encoding: the bytes as always, plus the tag and Vary.
  const std::string identity = RawExchange(server_.port(), Get("/app.js"));
  EXPECT_EQ(MaskDate(identity), Encoded(kScriptType, "", script));
  EXPECT_TRUE(tags.insert(TagOf(identity)).second) << "a tag shared with an encoded form";

  // Too small to gain, or above the size cap: the file's bytes, and no Vary.
  dir_.WriteFile("dist/small.js", "let x = 1;\n");
  EXPECT_EQ(Exchange(server_.port(), Get("/small.js", AcceptEncoding("gzip"))),
            Encoded(kScriptType, "", "let x = 1;\n", ""));
  const std::string huge((8 << 20) + 1, 'a');
  dir_.WriteFile("dist/huge.txt", huge);
  EXPECT_EQ(Exchange(server_.port(), Get("/huge.txt", AcceptEncoding("gzip"))),
            Encoded(kTextType, "", huge, ""));
}

// Vary goes with every answer that could have been encoded, by type and size, and with no
// other: a cache that stored an encoded answer without it would hand it to clients that
// cannot decode it. The expectation comes from expected_answers.cpp's table.
TEST_F(ContentCodingTest, VaryFollowsTheTypesAndSizesThatAreEncoded) {
  struct Case {
    const char* name;
    const char* type;
    std::size_t size;
  };
  const Case cases[] = {
      {"app.js", kScriptType, 300},
      {"app.mjs", kScriptType, 300},
      {"data.json", "application/json", 300},
      {"app.js.map", "application/json", 300},
      {"site.webmanifest", "application/manifest+json", 300},
      {"feed.xml", "text/xml; charset=utf-8", 300},
      {"logo.svg", "image/svg+xml", 300},
      {"module.wasm", "application/wasm", 300},
      {"style.css", "text/css; charset=utf-8", 300},
      {"photo.png", "image/png", 300},
      {"font.woff2", "font/woff2", 300},
      {"below.js", kScriptType, 255},
      {"least.js", kScriptType, 256},
      {"most.txt", kTextType, 8 << 20},
      {"above.txt", kTextType, (8 << 20) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.size, 'a');
    dir_.WriteFile(std::string("dist/") + c.name, body);
    EXPECT_EQ(Exchange(server_.port(), Get(std::string("/") + c.name)), File(c.type, body));
  }
}

// A file rewritten in place gets its new bytes and a new tag at once, never an old form.
TEST_F(ContentCodingTest, ChangedFileIsNeverServedFromItsOldForm) {
  dir_.WriteFile("dist/app.js", ScriptText(20000, "before"));
  const std::string old_br = AwaitEncoded(server_.port(), "/app.js", "br");
  ASSERT_EQ(FieldOf(old_br, "Content-Encoding"), "br");
  const std::string old_tag = TagOf(old_br);
  const std::string old_identity_tag = TagOf(RawExchange(server_.port(), Get("/app.js")));

  // Same size and the same modification time, as cp -p leaves it: only ctime moves.
  const std::string after = ScriptText(20000, "AFTERX");
  dir_.WriteFile("dist/app.js", after);
  // Provisional: the new version's brotli form is not made yet.
  const std::string answer = RawExchange(server_.port(), Get("/app.js", AcceptEncoding("br")));
  EXPECT_EQ(MaskDate(answer), Encoded(kScriptType, "", after, kProvisional));
  EXPECT_NE(TagOf(answer), old_tag);
  EXPECT_NE(TagOf(answer), old_identity_tag);
  // The old tag no longer matches: the new bytes go out, in identity while the new form is
  // being made (every coding's form is scheduled on the first miss, so it may be made by
  // now), else in brotli under a tag of its own.
  const std::string again = RawExchange(
      server_.port(), Get("/app.js", AcceptEncoding("br") + "If-None-Match: " + old_tag + "\r\n"));
  if (FieldOf(again, "Content-Encoding") == "br") {
    EXPECT_TRUE(again.starts_with("HTTP/1.1 200 OK\r\n")) << again.substr(0, 200);
    EXPECT_NE(TagOf(again), old_tag);
    EXPECT_NE(TagOf(again), TagOf(answer));
  } else {
    EXPECT_EQ(MaskDate(again), Encoded(kScriptType, "", after, kProvisional));
  }
  EXPECT_EQ(Exchange(server_.port(), Get("/app.js", "If-None-Match: " + old_identity_tag + "\r\n")),
            Encoded(kScriptType, "", after, kVary));
}

// Tags and the conditional and range steps: each coding is a representation of its own, and
// a range is always of the file's own bytes.
TEST_F(ContentCodingTest, TagsValidateTheBytesOfTheirCoding) {
  const std::string script = ScriptText(3000);
  dir_.WriteFile("dist/app.js", script);
  dir_.WriteFile("dist/app.js.br", "brotli sibling bytes");
  const std::string plain = TagOf(RawExchange(server_.port(), Get("/app.js")));
  const std::string br = TagOf(RawExchange(server_.port(), Get("/app.js", AcceptEncoding("br"))));
  ASSERT_NE(plain, br);
  const std::string br_answer = Encoded(kScriptType, "br", "brotli sibling bytes");
  const std::string identity = Encoded(kScriptType, "", script);
  const std::string not_modified = NotModified(kVary);
  const std::string failed =
      Failure(412, "Precondition Failed", "412 Precondition Failed", FileFields() + kVary);
  const std::string accept_br = AcceptEncoding("br");
  auto field = [](std::string_view name, const std::string& value) {
    return std::string(name) + ": " + value + "\r\n";
  };
  const std::string range = "Range: bytes=0-9\r\n";
  const std::string partial =
      "HTTP/1.1 206 Partial Content\r\n" + FileFields() + kVary +
      "Content-Range: bytes 0-9/3000\r\n" + "Content-Type: " + kScriptType +
      "\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 10\r\n\r\n" +
      script.substr(0, 10);
  struct Case {
    const char* name;
    std::string fields;
    const std::string& expected;
    const std::string& tag;
  };
  const Case cases[] = {
      {"br tag, br accepted", accept_br + field("If-None-Match", br), not_modified, br},
      {"weak comparison", accept_br + field("If-None-Match", "W/" + br), not_modified, br},
      {"in a list", accept_br + field("If-None-Match", "\"x\", " + br), not_modified, br},
      {"star", accept_br + field("If-None-Match", "*"), not_modified, br},
      {"identity tag, br sent", accept_br + field("If-None-Match", plain), br_answer, br},
      {"br tag, identity sent", field("If-None-Match", br), identity, plain},
      {"identity tag", field("If-None-Match", plain), not_modified, plain},
      {"If-Match strong", field("If-Match", plain), identity, plain},
      {"If-Match weak fails", field("If-Match", "W/" + plain), failed, plain},
      {"If-Match other coding", field("If-Match", br), failed, plain},
      {"If-Match br", accept_br + field("If-Match", br), br_answer, br},
      {"range from the file", accept_br + range, partial, plain},
      {"If-Range identity tag", accept_br + range + field("If-Range", plain), partial, plain},
      {"If-Range br tag", accept_br + range + field("If-Range", br), identity, plain},
      {"If-Range weak", range + field("If-Range", "W/" + plain), identity, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = RawExchange(server_.port(), Get("/app.js", c.fields));
    EXPECT_EQ(MaskDate(answer), c.expected);
    EXPECT_EQ(FieldOf(answer, "Etag"), c.tag);
  }
}

// HTML never goes stale in a browser: every page answer says no-cache, 304s included; other
// files keep heuristic caching.
TEST_F(ContentCodingTest, HtmlAnswersAreNoCache) {
  const std::string page = "<!doctype html><title>t</title>\n";
  dir_.WriteFile("dist/index.html", page);
  dir_.WriteFile("dist/about.htm", page);
  dir_.WriteFile("dist/list/a.txt", "a\n");
  const std::string no_cache = "Cache-Control: no-cache\r\n";
  EXPECT_EQ(Exchange(server_.port(), Get("/")), Encoded(kHtmlType, "", page, no_cache));
  EXPECT_EQ(Exchange(server_.port(), Get("/about.htm")), Encoded(kHtmlType, "", page, no_cache));
  EXPECT_EQ(
      Exchange(server_.port(),
               Get("/", "If-None-Match: " + TagOf(RawExchange(server_.port(), Get("/"))) + "\r\n")),
      NotModified(no_cache));
  EXPECT_EQ(FieldOf(Exchange(server_.port(), Get("/list/")), "Cache-Control"), "no-cache");
  EXPECT_EQ(FieldOf(Exchange(server_.port(), Get("/list/a.txt")), "Cache-Control"), "");

  // A larger page is encoded too, and keeps no-cache.
  const std::string large = "<!doctype html>\n" + ScriptText(5000);
  dir_.WriteFile("dist/large.html", large);
  const std::string answer = AwaitEncoded(server_.port(), "/large.html", "gzip");
  ASSERT_EQ(FieldOf(answer, "Content-Encoding"), "gzip");
  EXPECT_EQ(DecodeContent("gzip", BodyOf(answer), large.size()), large);
  EXPECT_EQ(MaskDate(answer),
            Encoded(kHtmlType, "gzip", BodyOf(answer), std::string(kVary) + no_cache));
}

// Whole answers in identity, 200 and 304, each asked twice (the file's entry made, then
// kept): their fields follow what decides them as it is now. A sibling that appears or goes
// with a redeploy of the file adds or drops Vary (siblings are looked for once per version;
// the open-file sweep looks again when only the directory changes); a modification time
// ahead of the clock is never announced.
TEST_F(ContentCodingTest, WholeAnswersCarryTheFieldsOfTheFileAsItIsNow) {
  const std::string script = ScriptText(4000);
  const std::string image = "\x89PNG\r\n\x1a\n image bytes";
  dir_.WriteFile("dist/app.js", script);
  dir_.WriteFile("dist/page.html", "<p>hi</p>\n");
  dir_.WriteFile("dist/logo.png", image);
  const std::string no_cache = "Cache-Control: no-cache\r\n";
  const std::string unmodified = "If-Modified-Since: " + std::string(kDefaultLastModified) + "\r\n";
  struct Case {
    const char* step;
    const char* target;
    std::string ok;
    std::string not_modified;
    std::function<void()> before = [] {};
  };
  const Case cases[] = {
      {"compressible", "/app.js", Encoded(kScriptType, "", script), NotModified(kVary)},
      {"small HTML", "/page.html", Encoded(kHtmlType, "", "<p>hi</p>\n", no_cache),
       NotModified(no_cache)},
      {"not compressible", "/logo.png", Encoded("image/png", "", image, ""), NotModified()},
      {"sibling appears", "/logo.png", Encoded("image/png", "", image, kVary), NotModified(kVary),
       [this, image] {
         dir_.WriteFile("dist/logo.png.gz", "gzip sibling bytes");
         dir_.WriteFile("dist/logo.png", image);
       }},
      {"sibling goes", "/logo.png", Encoded("image/png", "", image, ""), NotModified(),
       [this, image] {
         std::filesystem::remove(dist() / "logo.png.gz");
         dir_.WriteFile("dist/logo.png", image);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    c.before();
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Exchange(server_.port(), Get(c.target)), c.ok);
      EXPECT_EQ(Exchange(server_.port(), Get(c.target, unmodified)), c.not_modified);
      EXPECT_EQ(Exchange(server_.port(), Request("HEAD", c.target, ""), true), HeadOnly(c.ok));
    }
  }

  // RFC 9110 8.8.2.1: a modification time in the future is replaced by the answer's date.
  const time_t next_year = ::time(nullptr) + 366 * 24 * 3600;
  dir_.WriteFile("dist/late.txt", "late\n", next_year);
  char future[64];
  tm parts{};
  std::strftime(future, sizeof future, "%a, %d %b %Y %H:%M:%S GMT", ::gmtime_r(&next_year, &parts));
  for (int round = 0; round < 2; ++round) {
    const std::string answer = RawExchange(server_.port(), Get("/late.txt"));
    const std::string announced = FieldOf(answer, "Last-Modified");
    EXPECT_NE(announced, future);
    // The answer's own date, give or take the second that may tick between the two stamps
    // (the second round may use fields made for the first).
    const time_t date = SecondsOf(FieldOf(answer, "Date"));
    const time_t last_modified = SecondsOf(announced);
    EXPECT_LE(last_modified, date) << announced << " after the answer's date";
    EXPECT_GE(last_modified, date - 2) << announced << " long before the answer's date";
    EXPECT_EQ(MaskDate(answer), File(kTextType, "late\n", announced));
  }
}

}  // namespace
