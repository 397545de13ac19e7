// Files that change while the server runs, as a client on one keep-alive connection sees
// them: each loop keeps the files it served open, and every change must show in the very
// next answer, with a tag of its own, for small files kept in memory as for those sent from
// disk; a file left alone keeps its tag. Many distinct
// files keep the descriptors the server holds within its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/files/file_bounds.hpp"
#include "support/answer_parts.hpp"
#include "support/descriptors.hpp"
#include "support/expected_answers.hpp"
#include "support/file_changes.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

constexpr char kOriginal[] = "abcdefgh";

// A change made to the file `/<name>` between two requests for `target`, and the answer the
// second one must get.
struct ChangeCase {
  const char* name;
  Change change;
  const char* content;
  std::string expected;
  const char* target = nullptr;  // "/<name>" when null
};

std::vector<ChangeCase> ChangeCases() {
  return {
      {"same-size.txt", Change::kEditInPlace, "AB", File(kTextType, "ABcdefgh")},
      {"longer.txt", Change::kRewrite, "abcdefghijkl", File(kTextType, "abcdefghijkl")},
      {"shorter.txt", Change::kRewrite, "abc", File(kTextType, "abc")},
      {"newer.txt", Change::kRewriteNewer, "12345678",
       File(kTextType, "12345678", "Sun, 06 Nov 1994 08:49:38 GMT")},
      {"renamed.txt", Change::kRename, "ABCDEFGH", File(kTextType, "ABCDEFGH")},
      {"deleted.txt", Change::kDelete, "", NotFound()},
      {"now-a-dir", Change::kMakeDirectory, "", Moved("now-a-dir/")},
      {"site/index.html", Change::kRename, "<p>new</p>", File(kHtmlType, "<p>new</p>"), "/site/"},
  };
}

class FileChangesTest : public ::testing::Test {
 protected:
  std::filesystem::path dist() const { return dir_.path() / "dist"; }

  // Writes every case's file with the original content.
  void WriteOriginals(const std::vector<ChangeCase>& cases) {
    for (const ChangeCase& c : cases) dir_.WriteFile(std::string("dist/") + c.name, kOriginal);
  }

  // Asks for each case's file, changes it, and asks again on the same connection.
  void ExpectChangesSeen(const std::vector<ChangeCase>& cases) {
    RawClient client(server_.port());
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string target = c.target ? c.target : std::string("/") + c.name;
      const std::string_view type =
          std::string_view(c.name).ends_with(".html") ? kHtmlType : kTextType;
      std::string tags[3];  // of the first answer, the same asked again, and after the change
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.Send(Get(target)));
        const std::string answer = client.ReadResponse();
        EXPECT_EQ(MaskDate(answer), File(type, kOriginal));
        tags[i] = FieldOf(answer, "Etag");
      }
      EXPECT_EQ(tags[1], tags[0]) << "the tag of an unchanged file moved";
      Apply(c.change, dist() / c.name, c.content);
      MarkRested(dist() / c.name);  // a deploy done before the next request
      ASSERT_TRUE(client.Send(Get(target)));
      const std::string answer = client.ReadResponse();
      EXPECT_EQ(MaskDate(answer), c.expected);
      tags[2] = FieldOf(answer, "Etag");
      if (!tags[2].empty()) {
        EXPECT_NE(tags[2], tags[0]) << "a changed file kept its tag";
      }
    }
  }

  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(FileChangesTest, EveryChangeShowsInTheNextAnswer) {
  const std::vector<ChangeCase> cases = ChangeCases();
  WriteOriginals(cases);
  ExpectChangesSeen(cases);
}

// A small file whose last change is a few seconds old is kept in memory and sent with its
// head in one write. Its answers are the same bytes, whole, in part or not at all, and a
// change to it shows in the next answer as well.
TEST_F(FileChangesTest, SmallFilesKeptInMemoryAnswerTheSameAndSeeChanges) {
  const std::vector<ChangeCase> cases = ChangeCases();
  WriteOriginals(cases);
  dir_.WriteFile("dist/digits.txt", "0123456789abcdefghijklmnopqrstuvwxyz");
  // Bytes are kept once the last change is older than the file system's time stamps can
  // tell apart from a later one (two seconds); a bounded wait, not a measurement.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));

  RawClient client(server_.port());
  const std::string digits = File(kTextType, "0123456789abcdefghijklmnopqrstuvwxyz");
  for (int round = 0; round < 2; ++round) {  // the first makes the entry, the second uses it
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.Send(Get("/digits.txt")));
    EXPECT_EQ(MaskDate(client.ReadResponse()), digits);
    ASSERT_TRUE(client.Send(Request("HEAD", "/digits.txt")));
    EXPECT_EQ(MaskDate(client.ReadResponse(true)), HeadOnly(digits));
    ASSERT_TRUE(client.Send(Get("/digits.txt", "Range: bytes=-3\r\n")));
    EXPECT_EQ(MaskDate(client.ReadResponse()), Partial("bytes 33-35/36", "xyz"));
    ASSERT_TRUE(client.Send(Get("/digits.txt", "Range: bytes=0-1,5-6\r\n")));
    const std::string multipart = MaskDate(client.ReadResponse());
    EXPECT_EQ(multipart,
              MultipartPartial(MultipartBoundary(multipart), kTextType,
                               "0123456789abcdefghijklmnopqrstuvwxyz", {{0, 1}, {5, 6}}));
    ASSERT_TRUE(client.Send(
        Get("/digits.txt", std::string("If-Modified-Since: ") + kDefaultLastModified + "\r\n")));
    EXPECT_EQ(MaskDate(client.ReadResponse()), NotModified());
  }
  ExpectChangesSeen(cases);
}

// The server runs in this process, so its descriptors are counted here. One connection is
// served by one loop, which keeps its bound of files open however many it served.
TEST_F(FileChangesTest, ManyDistinctFilesKeepOpenDescriptorsBounded) {
  constexpr std::size_t kFiles = 3 * http::kOpenFilesPerLoop;
  for (std::size_t i = 0; i < kFiles; ++i) {
    dir_.WriteFile("dist/many/" + std::to_string(i) + ".txt", std::to_string(i));
  }
  const std::size_t before = OpenDescriptors();
  RawClient client(server_.port());
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_TRUE(client.Send(Get("/many/" + name + ".txt")));
    ASSERT_EQ(MaskDate(client.ReadResponse()), File(kTextType, name));
  }
  // Two for the connection's ends (client and server) beside the loop's open files.
  EXPECT_EQ(OpenDescriptors(), before + 2 + http::kOpenFilesPerLoop);

  // A file found gone is closed at once, so its space is not held.
  std::filesystem::remove_all(dist() / "many");
  for (std::size_t i = kFiles - http::kOpenFilesPerLoop; i < kFiles; ++i) {
    ASSERT_TRUE(client.Send(Get("/many/" + std::to_string(i) + ".txt")));
    ASSERT_EQ(MaskDate(client.ReadResponse()), NotFound());
  }
  EXPECT_EQ(OpenDescriptors(), before + 2);
}

}  // namespace
