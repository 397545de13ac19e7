// What file answers tell caches: entity-tags from the bytes (and an encoded form's from the
// identity tag), a year for fingerprinted assets, and no-cache on the provisional identity
// answer given while an encoded form is being made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/answer_parts.hpp"
#include "support/content_tags.hpp"
#include "support/encoded_forms.hpp"
#include "support/expected_answers.hpp"
#include "support/requests.hpp"
#include "support/script_text.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

constexpr char kYear[] = "public, max-age=31536000, immutable";

std::string StatusOf(const std::string& answer) { return answer.substr(9, 3); }

std::string Fields(std::string_view accept_encoding, std::string_view if_none_match = "") {
  std::string fields;
  if (!accept_encoding.empty())
    fields += "Accept-Encoding: " + std::string(accept_encoding) + "\r\n";
  if (!if_none_match.empty()) fields += "If-None-Match: " + std::string(if_none_match) + "\r\n";
  return fields;
}

class CachePolicyTest : public ::testing::Test {
 protected:
  std::string Ask(std::string_view target, std::string_view accept_encoding = "",
                  std::string_view if_none_match = "") {
    RawClient client(server_.port());
    client.Send(Get(target, Fields(accept_encoding, if_none_match)));
    return client.ReadResponse();
  }

  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

// A fingerprinted script: its provisional identity answer is no-cache and not immutable; its
// final answers, identity to a client that accepts no coding and brotli, and their 304s, get
// a year. Tags: the content hash, and the brotli form's derived from it.
TEST_F(CachePolicyTest, FingerprintedAssetGetsAYearOnlyOnceFinal) {
  const std::string script = ScriptText(6000);
  dir_.WriteFile("dist/assets/index-B3x9kQ1z.js", script);
  const std::string target = "/assets/index-B3x9kQ1z.js";
  const std::string tag = ContentTag(script);
  const std::string br_tag = EncodedFormTag(tag, "br", script.size());

  const std::string provisional = Ask(target, "br");
  EXPECT_EQ(FieldOf(provisional, "Content-Encoding"), "");
  EXPECT_EQ(FieldOf(provisional, "Cache-Control"), "no-cache");
  EXPECT_EQ(FieldOf(provisional, "Etag"), tag);

  const std::string identity = Ask(target);
  EXPECT_EQ(FieldOf(identity, "Cache-Control"), kYear);
  EXPECT_EQ(FieldOf(identity, "Etag"), tag);
  EXPECT_EQ(FieldOf(identity, "Vary"), "Accept-Encoding");

  const std::string br = AwaitEncoded(server_.port(), target, "br");
  ASSERT_EQ(FieldOf(br, "Content-Encoding"), "br");
  EXPECT_EQ(FieldOf(br, "Cache-Control"), kYear);
  EXPECT_EQ(FieldOf(br, "Etag"), br_tag);

  const std::string not_modified = Ask(target, "br", br_tag);
  EXPECT_EQ(StatusOf(not_modified), "304");
  EXPECT_EQ(FieldOf(not_modified, "Cache-Control"), kYear);
  EXPECT_EQ(FieldOf(not_modified, "Etag"), br_tag);
}

// A file written just now may still be being written (a deploy copying it while it is asked
// for): its answer is no-cache, never a year, and its tag is the weak form of its content's
// tag, which a client holding the strong one revalidates against (weak comparison).
TEST_F(CachePolicyTest, FileStillBeingWrittenIsNoCacheAndWeaklyTagged) {
  const std::filesystem::path path = dir_.path() / "dist/assets/logo-C3f2a9Qe.png";
  std::filesystem::create_directories(path.parent_path());
  const std::string content = std::string("\x89PNG\r\n\x1a\n") + "first bytes";
  std::ofstream(path, std::ios::binary) << content;
  const std::string answer = Ask("/assets/logo-C3f2a9Qe.png");
  EXPECT_EQ(StatusOf(answer), "200");
  EXPECT_EQ(FieldOf(answer, "Cache-Control"), "no-cache");
  EXPECT_EQ(FieldOf(answer, "Etag"), "W/" + ContentTag(content));
  EXPECT_EQ(StatusOf(Ask("/assets/logo-C3f2a9Qe.png", "", ContentTag(content))), "304");
}

// A 412 or 416 for a fingerprinted file answers one request's conditions or range: it gets no
// year, which would let a shared cache keep the error. The 206 and 304 keep it.
TEST_F(CachePolicyTest, ErrorAnswersForAFingerprintedFileGetNoYear) {
  dir_.WriteFile("dist/assets/logo-Dw3xK9qa.png", std::string("\x89PNG\r\n\x1a\n") + "pixels");
  const std::string target = "/assets/logo-Dw3xK9qa.png";
  const std::string year = std::string("Cache-Control: ") + kYear + "\r\n";
  const auto ask = [&](const std::string& fields) {
    RawClient client(server_.port());
    client.Send(Get(target, fields));
    return client.ReadResponse();
  };
  struct Case {
    const char* fields;
    std::string expected;
  };
  const Case cases[] = {
      {"Range: bytes=99999999-\r\n", RangeNotSatisfiable(14)},
      {"If-Match: \"x\"\r\n", PreconditionFailed()},
      {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", NotModified(year)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(MaskDate(ask(c.fields)), c.expected);
  }
  const std::string partial = ask("Range: bytes=0-3\r\n");
  EXPECT_EQ(StatusOf(partial), "206");
  EXPECT_EQ(FieldOf(partial, "Cache-Control"), kYear);
}

// Which kinds of file get which Cache-Control once final.
TEST_F(CachePolicyTest, CacheControlByKindOfFile) {
  const std::string script = ScriptText(6000);
  dir_.WriteFile("dist/app.js", script);
  dir_.WriteFile("dist/assets/logo-Dw3xK9qa.png", std::string("\x89PNG\r\n\x1a\n") + "pixels");
  dir_.WriteFile("dist/assets/page-B3x9kQ1z.html", "<!doctype html><title>t</title>");
  dir_.WriteFile("dist/static/js/main.3f2a9c1e.chunk.js", script);
  dir_.WriteFile("dist/static/js/main.3f2a9c1e.chunk.js.gz", "gzip sibling");
  dir_.WriteFile("dist/main.3f2a9c1e.chunk.js", script);
  dir_.WriteFile("dist/img/team-a1b2c3d4.png", std::string("\x89PNG\r\n\x1a\n") + "pixels");
  struct Case {
    const char* target;
    const char* accept_encoding;
    const char* cache_control;
  };
  const Case cases[] = {
      {"/app.js", "", ""},
      {"/assets/logo-Dw3xK9qa.png", "br", kYear},  // never encoded: final at once
      {"/assets/page-B3x9kQ1z.html", "", "no-cache"},
      {"/static/js/main.3f2a9c1e.chunk.js", "gzip", kYear},  // the sibling: final at once
      {"/main.3f2a9c1e.chunk.js", "", ""},                   // not in a build's output folder
      {"/img/team-a1b2c3d4.png", "", ""},                    // a hand-written name, not a build's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string answer = Ask(c.target, c.accept_encoding);
    EXPECT_EQ(StatusOf(answer), "200");
    EXPECT_EQ(FieldOf(answer, "Cache-Control"), c.cache_control);
  }
  // The sibling's tag: its own content tag and the coding.
  std::string sibling_tag = ContentTag("gzip sibling");
  sibling_tag.insert(sibling_tag.size() - 1, "-gzip");
  EXPECT_EQ(FieldOf(Ask("/static/js/main.3f2a9c1e.chunk.js", "gzip"), "Etag"), sibling_tag);
}

// A conditional request with the tag of an encoded form this process has never made is
// answered 304 when that form is the one the request would get; a tag of another level or
// library release, or of a coding the client does not accept, is not.
TEST_F(CachePolicyTest, EncodedFormTagValidatesBeforeTheFormIsMade) {
  const std::string script = ScriptText(6000);
  dir_.WriteFile("dist/app.js", script);
  const std::string tag = ContentTag(script);
  const std::string br_tag = EncodedFormTag(tag, "br", script.size());

  const std::string answer = Ask("/app.js", "br", br_tag);
  EXPECT_EQ(StatusOf(answer), "304");
  EXPECT_EQ(FieldOf(answer, "Etag"), br_tag);
  EXPECT_EQ(FieldOf(answer, "Vary"), "Accept-Encoding");
  EXPECT_EQ(FieldOf(answer, "Cache-Control"), "");

  std::string other_release = br_tag;
  other_release.insert(other_release.size() - 1, "9");
  std::string other_level = br_tag;
  other_level.replace(other_level.find("-br10-"), 6, "-br5-");
  for (const std::string& other : {other_release, other_level}) {
    EXPECT_EQ(StatusOf(Ask("/app.js", "br", other)), "200") << other;
  }
  EXPECT_EQ(StatusOf(Ask("/app.js", "", br_tag)), "200");
  EXPECT_EQ(StatusOf(Ask("/app.js", "gzip", br_tag)), "200");
  EXPECT_EQ(StatusOf(Ask("/app.js", "", tag)), "304");
}

// A file stamped a year ahead is encoded once it has rested by the server's clock.
TEST_F(CachePolicyTest, FutureStampedFileIsEncodedOnceRested) {
  const std::string script = ScriptText(6000);
  dir_.WriteFile("dist/app.js", script, std::time(nullptr) + 365 * 24 * 3600);
  const std::string br = AwaitEncoded(server_.port(), "/app.js", "br");
  EXPECT_EQ(FieldOf(br, "Content-Encoding"), "br");
  EXPECT_EQ(FieldOf(br, "Etag"), EncodedFormTag(ContentTag(script), "br", script.size()));
}

// Above the hashing bound the tag is made from the stamps: a rewrite of the same size that
// keeps the modification time (a reproducible build) gets another tag, and the old one no
// longer matches.
TEST_F(CachePolicyTest, LargeFileTaggedByAllItsStamps) {
  const std::size_t size = (16u << 20) + 1;
  dir_.WriteFile("dist/video.mp4", std::string(size, 'v'), 1'600'000'000);
  const std::string first = FieldOf(Ask("/video.mp4"), "Etag");
  EXPECT_EQ(first.size(), 25u + (first.starts_with("W/") ? 2 : 0)) << first;
  EXPECT_EQ(first.substr(first.find('"'), 2), "\"L") << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  dir_.WriteFile("dist/video.mp4", std::string(size, 'w'), 1'600'000'000);
  const std::string second = Ask("/video.mp4", "", first);
  EXPECT_EQ(StatusOf(second), "200");
  EXPECT_NE(FieldOf(second, "Etag"), first);
}

}  // namespace
