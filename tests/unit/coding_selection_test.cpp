// Which bytes of a file go out for a request's Accept-Encoding: a usable precompressed
// sibling of the client's preferred coding, else the file's own bytes, and a Vary whenever
// another request could get other bytes. The file here is of a type never encoded on the fly,
// so only siblings decide.
#include "http/files/coding_selection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/files/file_context.hpp"
#include "support/tagged_open.hpp"

namespace http {
namespace {

using boost::beast::http::field;

constexpr time_t kFileTime = 784111777;

class CodingSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/coding-selection-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    Write("data.bin", std::string(1000, 'd'), kFileTime);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Write(const std::string& name, const std::string& bytes, time_t modified) {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "/" + name).c_str(), times, 0), 0);
  }

  // Selects the coding of /data.bin for a GET with these fields, as the file service does.
  Representation Select(std::string_view accept_encoding, std::string_view range = {}) {
    RequestHeaders headers;
    if (!accept_encoding.empty()) headers.Add(field::accept_encoding, accept_encoding);
    if (!range.empty()) headers.Add(field::range, range);
    Request request;
    request.method = Method::kGet;
    request.path = "/data.bin";
    request.headers = &headers;
    struct stat info {};
    Representation representation;
    std::shared_ptr<const OpenFile> file;
    // The file service waits for a sibling's tag as for the file's: the siblings are tagged
    // first, so that selection finds them ready.
    for (const char* suffix : {".br", ".zst", ".gz"}) {
      struct stat ignored {};
      testing_support::OpenTagged(files_.open_files, root_ + "/data.bin" + suffix, root_.size(),
                                  ignored, file);
    }
    EXPECT_EQ(testing_support::OpenTagged(files_.open_files, root_ + "/data.bin", root_.size(),
                                          info, file),
              0);
    representation.file = file;
    representation.size = static_cast<std::uint64_t>(info.st_size);
    representation.type = file->type;
    SelectCoding(files_, request, root_, "", info, representation);
    return representation;
  }

  std::string root_;
  // One loop's file state, as the server makes it.
  VersionMemo versions_{kRememberedVersions, kHashingThreads};
  SharedFiles shared_{versions_, {}};
  LoopFiles files_{shared_, {}};
};

TEST_F(CodingSelectionTest, PreferredUsableSiblingIsServedWithItsOwnTag) {
  Write("data.bin.br", "brotli bytes", kFileTime + 10);
  Write("data.bin.gz", "gzip bytes, longer", kFileTime);  // as old as the file: usable
  struct Case {
    std::string_view accept_encoding;
    ContentCoding expected;
  };
  const Case cases[] = {
      {"gzip, br", ContentCoding::kBrotli},        // equal weights: brotli first
      {"br;q=0.5, gzip", ContentCoding::kGzip},    // the client's weight decides
      {"zstd, gzip;q=0.1", ContentCoding::kGzip},  // no zstd sibling: the next accepted
      {"zstd", ContentCoding::kIdentity},          // nothing accepted lies beside it
      {"", ContentCoding::kIdentity},              // no Accept-Encoding: identity
      {"br;q=0, gzip;q=0", ContentCoding::kIdentity},
  };
  for (const Case& c : cases) {
    const Representation selected = Select(c.accept_encoding);
    EXPECT_EQ(selected.coding, c.expected) << c.accept_encoding;
    EXPECT_TRUE(selected.varies_by_coding) << c.accept_encoding;  // siblings lie beside it
    if (c.expected == ContentCoding::kIdentity) {
      EXPECT_EQ(selected.size, 1000u) << c.accept_encoding;
      EXPECT_EQ(selected.validators.etag, selected.file->fields.entity_tag) << c.accept_encoding;
    } else {
      EXPECT_EQ(selected.size, c.expected == ContentCoding::kBrotli ? 12u : 18u);
      EXPECT_TRUE(
          selected.validators.etag.ends_with("-" + std::string(CodingName(c.expected)) + "\""))
          << selected.validators.etag;
    }
  }
}

TEST_F(CodingSelectionTest, RangeRequestsGetTheFilesOwnBytesButStillVary) {
  Write("data.bin.br", "brotli bytes", kFileTime + 10);
  const Representation selected = Select("br", "bytes=0-9");
  EXPECT_EQ(selected.coding, ContentCoding::kIdentity);
  EXPECT_TRUE(selected.varies_by_coding);
}

// A sibling older than the file was made from an older file; one that is not a regular file
// is no content. Either is passed over as if absent, Vary included.
TEST_F(CodingSelectionTest, UnusableSiblingsArePassedOver) {
  Write("data.bin.br", "stale brotli bytes", kFileTime - 10);
  ASSERT_TRUE(std::filesystem::create_directory(root_ + "/data.bin.gz"));
  const Representation selected = Select("br, gzip");
  EXPECT_EQ(selected.coding, ContentCoding::kIdentity);
  EXPECT_FALSE(selected.varies_by_coding);
  EXPECT_FALSE(Select("").varies_by_coding);
}

// Bytes of a version that has not rested may still be being written: the answer is
// provisional whether they are the file's own or a sibling's. The file's entries are made by
// hand here, one rested and one not; the sibling's comes from the loop's cache, just written.
TEST_F(CodingSelectionTest, UnrestedFileOrSiblingMakesTheAnswerProvisional) {
  Write("data.bin.br", "brotli bytes", std::time(nullptr));
  struct Case {
    bool file_provisional;
    CodingSet siblings;
    std::string_view accept_encoding;
    ContentCoding coding;
  };
  const Case cases[] = {
      {true, 0, "", ContentCoding::kIdentity},
      {false, 0, "", ContentCoding::kIdentity},
      {false, Bit(ContentCoding::kBrotli), "br", ContentCoding::kBrotli},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_encoding);
    auto file = std::make_shared<OpenFile>();
    file->type = "application/octet-stream";
    file->provisional = c.file_provisional;
    file->siblings = c.siblings;
    file->fields.varies_by_coding = c.siblings != 0;
    RequestHeaders headers;
    if (!c.accept_encoding.empty()) headers.Add(field::accept_encoding, c.accept_encoding);
    Request request;
    request.method = Method::kGet;
    request.path = "/data.bin";
    request.headers = &headers;
    struct stat info {};
    ASSERT_EQ(::stat((root_ + "/data.bin").c_str(), &info), 0);
    Representation representation;
    representation.file = file;
    SelectCoding(files_, request, root_, "", info, representation);
    EXPECT_EQ(representation.coding, c.coding);
    // The sibling was written just now: it has not rested whatever the file has.
    EXPECT_EQ(representation.provisional, c.file_provisional || c.siblings != 0);
  }
}

}  // namespace
}  // namespace http
