// The static file service as a client sees it: exact status lines, header blocks and bodies
// for index pages, canonical-URL redirects, listings, content types, conditional and range
// requests, and paths that try to leave the served directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/expected_answers.hpp"
#include "support/file_access.hpp"
#include "support/must_run.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

namespace {

using namespace testing_support;

constexpr char kIndex[] = "<!doctype html><title>home</title>\n";
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
constexpr char kSecret[] = "TOP SECRET: never served\n";

std::string Digits() { return File(kTextType, kDigits); }

// A request with `headers` and the answer it must get.
struct RequestCase {
  const char* method;
  const char* headers;
  std::string expected;
  const char* target = "/digits.txt";
};

void ExpectAnswers(std::uint16_t port, std::span<const RequestCase> cases) {
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers);
    EXPECT_EQ(Exchange(port, Request(c.method, c.target, c.headers),
                       std::string_view(c.method) == "HEAD"),
              c.expected);
  }
}

void SetMtime(const std::filesystem::path& path, time_t mtime = 784111777) {
  utimbuf times{mtime, mtime};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// Gives a path back its permissions however the test ends, so TempDir can remove it.
class ModeChange {
 public:
  ModeChange(std::filesystem::path path, mode_t mode) : path_(std::move(path)) {
    ::chmod(path_.c_str(), mode);
  }
  ~ModeChange() { ::chmod(path_.c_str(), 0755); }
  ModeChange(const ModeChange&) = delete;
  ModeChange& operator=(const ModeChange&) = delete;

 private:
  std::filesystem::path path_;
};

class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("secret.txt", kSecret);  // next to the served directory, not in it
    dir_.WriteFile("dist/index.html", kIndex);
    dir_.WriteFile("dist/digits.txt", kDigits);
    dir_.WriteFile("dist/sub/index.html", "sub\n");
    dir_.WriteFile("dist/sub/data.txt", "data\n");
    dir_.WriteFile("dist/a:b/index.html", "colon\n");
    dir_.WriteFile("dist/sp ace/index.html", "space\n");
    dir_.WriteFile("dist/list/b.txt", "b\n");
    dir_.WriteFile("dist/list/Zed", "z\n");
    dir_.WriteFile("dist/list/<b>&\"x", "markup\n");
    dir_.WriteFile("dist/list/a b?#%", "reserved\n");
    dir_.WriteFile("dist/list/a&copy.txt", "amp\n");
    dir_.WriteFile("dist/epoch.txt", "epoch\n", 0);  // as reproducible builds stamp files
    dir_.WriteFile("dist/empty.txt", "");
    dir_.WriteFile("dist/list/a-dir/inner.txt", "inner\n");
    SetMtime(dist() / "list");
  }

  std::filesystem::path dist() const { return dir_.path() / "dist"; }

  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(FileServiceTest, RootServesIndexPageAndHeadSendsTheSameHeadWithoutBody) {
  EXPECT_EQ(Exchange(server_.port(), Get("/")), File(kHtmlType, kIndex));
  EXPECT_EQ(Exchange(server_.port(), Get("/sub/")), File(kHtmlType, "sub\n"));

  // On one connection: any body byte after the HEAD answer would garble the next response.
  RawClient client(server_.port());
  client.Send(Request("HEAD", "/") + Get("/digits.txt"));
  EXPECT_EQ(MaskDate(client.ReadResponse(true)), HeadOnly(File(kHtmlType, kIndex)));
  EXPECT_EQ(MaskDate(client.ReadResponse()), Digits());
}

TEST_F(FileServiceTest, NonCanonicalNamesRedirectRelatively) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"/index.html", "./"},
      {"/index.html?x=1", "./?x=1"},
      {"/sub/index.html", "./"},
      {"/sub", "sub/"},
      {"/sub?q=1&r", "sub/?q=1&r"},
      {"/list", "list/"},
      {"/sp%20ace", "sp%20ace/"},
      // "a:b/" alone would read as a URL with scheme "a".
      {"/a:b", "./a:b/"},
      // A file named like a directory goes back to its name, although open() of "data.txt/"
      // fails with ENOTDIR before the service ever sees a regular file.
      {"/sub/data.txt/", "../data.txt"},
      {"/digits.txt/?v=2", "../digits.txt?v=2"},
      // RFC 3986 3.4: query bytes a URI may not hold are percent-encoded, '%' and '&' kept.
      {"/sub?q=\"<>\x80\xC3\xA9`{|}^\\&r=%41", "sub/?q=%22%3C%3E%80%C3%A9%60%7B%7C%7D%5E%5C&r=%41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Exchange(server_.port(), Get(c.target)), Moved(c.location));
  }
}

// The HTML of a listing page holding `links`.
std::string ListingPage(std::string_view links) {
  return "<!doctype html>\n"
         "<meta name=\"viewport\" content=\"width=device-width\">\n"
         "<pre>\n" +
         std::string(links) + "</pre>\n";
}

TEST_F(FileServiceTest, DirectoryWithoutIndexIsListedSortedAndEscaped) {
  EXPECT_EQ(Exchange(server_.port(), Get("/list/")),
            Listing(ListingPage("<a href=\"./%3Cb%3E%26%22x\">&lt;b&gt;&amp;&quot;x</a>\n"
                                "<a href=\"./Zed\">Zed</a>\n"
                                "<a href=\"./a%20b%3F%23%25\">a b?#%</a>\n"
                                "<a href=\"./a%26copy.txt\">a&amp;copy.txt</a>\n"
                                "<a href=\"./a-dir/\">a-dir/</a>\n"
                                "<a href=\"./b.txt\">b.txt</a>\n")));
  // The escaped links lead back to their files ('&' in an href would start a character
  // reference: "./a&copy.txt" reads as "./a\u00A9.txt").
  EXPECT_EQ(Exchange(server_.port(), Get("/list/a%20b%3F%23%25")), File(kTextType, "reserved\n"));
  EXPECT_EQ(Exchange(server_.port(), Get("/list/a%26copy.txt")), File(kTextType, "amp\n"));
  // A listing is a representation too: its preconditions are the directory's.
  auto listing = [&](std::string_view condition) {
    return Exchange(server_.port(), Get("/list/", std::string(condition) + "\r\n"));
  };
  EXPECT_TRUE(listing("If-Modified-Since: " + std::string(kDefaultLastModified))
                  .starts_with("HTTP/1.1 304 Not Modified\r\n"));
  EXPECT_TRUE(listing("If-Unmodified-Since: Sat, 05 Nov 1994 08:49:37 GMT")
                  .starts_with("HTTP/1.1 412 Precondition Failed\r\n"));
  EXPECT_TRUE(listing("If-Match: \"x\"").starts_with("HTTP/1.1 412 Precondition Failed\r\n"));
}

// A directory's index page is looked up once: anything else named index.html is no index
// page (the directory is listed), and an index page that cannot be opened is that failure.
TEST_F(FileServiceTest, IndexPageThatIsNoFileOrCannotBeOpened) {
  std::filesystem::create_directories(dist() / "odd/index.html");
  SetMtime(dist() / "odd");
  EXPECT_EQ(Exchange(server_.port(), Get("/odd/")),
            Listing(ListingPage("<a href=\"./index.html/\">index.html/</a>\n")));

  std::filesystem::create_directories(dist() / "looped");
  std::filesystem::create_symlink("index.html", dist() / "looped/index.html");
  EXPECT_EQ(Exchange(server_.port(), Get("/looped/")),
            Failure(500, "Internal Server Error", "500 Internal Server Error"));
}

TEST_F(FileServiceTest, NamesThatDoNotExistAreNotFound) {
  for (const char* target : {
           "/missing.txt",
           "/sub/missing/",
           "/list/a-dir/missing",
           "/index.html%00.png",      // an encoded NUL never truncates the name
           "/%252e%252e/secret.txt",  // decoded once only: a segment named "%2e%2e"
           "/handleValidity/",
           "/handleValidity/x",
           // ENAMETOOLONG: a name longer than the file system allows names nothing.
           "/n3456789012345678901234567890123456789012345678901234567890123456789012345678901"
           "234567890123456789012345678901234567890123456789012345678901234567890123456789012"
           "345678901234567890123456789012345678901234567890123456789012345678901234567890123"
           "4567890",
       }) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Exchange(server_.port(), Get(target)), NotFound());
  }
}

TEST_F(FileServiceTest, ContentTypeComesFromTheExtensionElseFromTheContent) {
  struct Case {
    const char* name;
    std::string content;
    const char* type;
  };
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  const Case cases[] = {
      {"app.js", "let x = 1;\n", "text/javascript; charset=utf-8"},
      {"style.css", "body{}\n", "text/css; charset=utf-8"},
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"data.json", "{\"a\":1}", "application/json"},
      {"PHOTO.PNG", "not really a png", "image/png"},
      {"image.qqqzz", png, "image/png"},
      {"image", png, "image/png"},
      {"page", "  <html><body>hi</body></html>", "text/html; charset=utf-8"},
      {"notes", "just some words\n", "text/plain; charset=utf-8"},
      {"blob", std::string("\0\1\2\3binary", 10), "application/octet-stream"},
      {"empty", "", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile(std::string("dist/types/") + c.name, c.content);
    EXPECT_EQ(Exchange(server_.port(), Get(std::string("/types/") + c.name)),
              File(c.type, c.content));
  }
}

TEST_F(FileServiceTest, ConditionalRequestsFollowTheModificationTime) {
  // Time 0 (1970-01-01) is a date like any other.
  constexpr char kEpoch[] = "Thu, 01 Jan 1970 00:00:00 GMT";
  const RequestCase cases[] = {
      {"GET", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", NotModified()},
      {"GET", "If-Modified-Since: Sun, 06 Nov 1994 08:49:38 GMT\r\n", NotModified()},
      {"GET", "If-Modified-Since: Sun Nov  6 08:49:37 1994\r\n", NotModified()},
      {"HEAD", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", NotModified()},
      {"GET", "If-Modified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n", Digits()},
      {"GET", "If-Modified-Since: yesterday\r\n", Digits()},
      {"POST", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", Digits()},
      {"GET", "If-None-Match: *\r\n", NotModified()},
      {"GET", "If-None-Match: \"other\"\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       Digits()},
      {"POST", "If-None-Match: *\r\n", PreconditionFailed()},
      {"GET", "If-Match: \"x\"\r\n", PreconditionFailed()},
      {"GET", "If-Match: *\r\n", Digits()},
      {"GET", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:36 GMT\r\n", PreconditionFailed()},
      {"GET", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n", Digits()},
      {"GET", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", NotModified(), "/epoch.txt"},
      {"GET", "If-Unmodified-Since: Wed, 31 Dec 1969 23:59:59 GMT\r\n", PreconditionFailed(kEpoch),
       "/epoch.txt"},
  };
  ExpectAnswers(server_.port(), cases);
}

TEST_F(FileServiceTest, SingleRangesAreServedPartially) {
  const std::string unsatisfiable = RangeNotSatisfiable(36);
  const RequestCase cases[] = {
      {"GET", "Range: bytes=0-4\r\n", Partial("bytes 0-4/36", "01234")},
      {"GET", "Range: bytes=-3\r\n", Partial("bytes 33-35/36", "xyz")},
      {"GET", "Range: bytes=30-\r\n", Partial("bytes 30-35/36", "uvwxyz")},
      {"GET", "Range: bytes=34-100\r\n", Partial("bytes 34-35/36", "yz")},
      {"GET", "Range: bytes=100-200\r\n", unsatisfiable},
      {"GET", "Range: bytes=0-4\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       Partial("bytes 0-4/36", "01234")},
      {"GET", "Range: bytes=0-4\r\nIf-Range: Sun, 06 Nov 1994 08:49:38 GMT\r\n", Digits()},
      {"GET", "Range: items=0-4\r\n", Digits()},
      {"HEAD", "Range: bytes=0-4\r\n", HeadOnly(Digits())},
      // RFC 9110 14.1.2: a suffix range is satisfiable on an empty representation.
      {"GET", "Range: bytes=-1\r\n", File(kTextType, ""), "/empty.txt"},
      {"GET", "Range: bytes=0-\r\n", RangeNotSatisfiable(0), "/empty.txt"},
  };
  ExpectAnswers(server_.port(), cases);
}

TEST_F(FileServiceTest, SeveralRangesAreServedAsMultipartByteranges) {
  std::string answer = Exchange(server_.port(), Get("/digits.txt", "Range: bytes=0-1, 5-6,-2\r\n"));
  const std::string boundary = MultipartBoundary(answer);
  ASSERT_FALSE(boundary.empty()) << answer;
  EXPECT_EQ(answer, MultipartPartial(boundary, kTextType, kDigits, {{0, 1}, {5, 6}, {34, 35}}));
}

TEST_F(FileServiceTest, LargeFileArrivesWholeAndTheConnectionStaysUsable) {
  std::string content(3 << 20, '\0');
  std::mt19937 random(20240601);
  for (char& c : content) c = static_cast<char>(random());
  dir_.WriteFile("dist/big.zip", content);

  RawClient client(server_.port());
  client.Send(Get("/big.zip"));
  EXPECT_EQ(MaskDate(client.ReadResponse()), File("application/zip", content));

  // A range across the sender's internal slices starts and ends at the right bytes.
  client.Send(Get("/big.zip", "Range: bytes=1048000-2098000\r\n"));
  std::string partial = client.ReadResponse();
  EXPECT_TRUE(partial.starts_with("HTTP/1.1 206 Partial Content\r\n")) << partial.substr(0, 300);
  EXPECT_NE(partial.find("\r\nContent-Range: bytes 1048000-2098000/3145728\r\n"),
            std::string::npos);
  EXPECT_NE(partial.find("\r\nContent-Length: 1050001\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(partial.ends_with("\r\n\r\n" + content.substr(1048000, 1050001)));

  client.Send(Get("/digits.txt"));
  EXPECT_EQ(MaskDate(client.ReadResponse()), Digits());
}

TEST_F(FileServiceTest, NoTargetReachesAFileOutsideTheServedDirectory) {
  struct Case {
    const char* target;
    std::string expected;
  };
  const Case cases[] = {
      {"/../secret.txt", Moved("/secret.txt")},
      {"/%2e%2e/secret.txt", Moved("/secret.txt")},
      {"/%2E%2E%2Fsecret.txt", Moved("/secret.txt")},
      {"/..%2fsecret.txt", Moved("/secret.txt")},
      {"/a/../../secret.txt", Moved("/secret.txt")},
      {"//../secret.txt", Moved("/secret.txt")},
      {"/.%2e/secret.txt", Moved("/secret.txt")},
      {"http://x/../secret.txt", Moved("/secret.txt")},
      {"/sub/../../secret.txt?x", Moved("/secret.txt?x")},
      // A backslash is an ordinary name byte here, not a separator.
      {"/..\\secret.txt", NotFound()},
      {"/..%5csecret.txt", NotFound()},
      // Where every redirect above leads.
      {"/secret.txt", NotFound()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string answer = Exchange(server_.port(), Get(c.target));
    EXPECT_EQ(answer.find("TOP SECRET"), std::string::npos);
    EXPECT_EQ(answer, c.expected);
  }
}

// A symbolic link loop is a fault in the served tree, not a missing file: 500, and logged.
TEST_F(FileServiceTest, SymbolicLinkLoopIsAServerFault) {
  std::filesystem::create_symlink("loop", dist() / "loop");
  EXPECT_EQ(Exchange(server_.port(), Get("/loop")), ServerFault());
}

// Whatever the permissions hide is 403, whether it was served before on the same connection
// (and so is held open by its loop) or not: the file, a directory's index page, the
// directory itself (opening a directory needs read permission), and a directory on the way
// to a file (search permission).
TEST_F(FileServiceTest, WhatPermissionsHideIsForbidden) {
  if (!FilePermissionsObeyed()) SKIP_OR_FAIL("cannot give up root's file access");
  struct Case {
    const char* hidden;  // below dist/
    mode_t mode;
    const char* target;
    std::string before;  // the answer before the change
  };
  const Case cases[] = {
      {"digits.txt", 0, "/digits.txt", File(kTextType, kDigits)},
      {"sub/index.html", 0, "/sub/", File(kHtmlType, "sub\n")},
      {"list", 0, "/list/", ""},
      {"sub", 0600, "/sub/data.txt", File(kTextType, "data\n")},
  };
  for (const bool served_first : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.hidden) + (served_first ? ", served first" : ""));
      RawClient client(server_.port());
      if (served_first) {
        MarkRested(dist() / c.hidden);  // its mode was restored after the round before
        ASSERT_TRUE(client.Send(Get(c.target)));
        const std::string answer = MaskDate(client.ReadResponse());
        if (!c.before.empty()) {
          EXPECT_EQ(answer, c.before);
        }
      }
      ModeChange hidden(dist() / c.hidden, c.mode);
      ASSERT_TRUE(client.Send(Get(c.target)));
      EXPECT_EQ(MaskDate(client.ReadResponse()), Forbidden());
    }
  }
}

TEST(FileServiceMissingRootTest, EveryNameIsNotFound) {
  TempDir dir;
  TestServer server(dir.path() / "dist");
  for (const char* target : {"/", "/app.js", "/sub/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Exchange(server.port(), Get(target)), NotFound());
  }
}

}  // namespace

namespace {

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A listing of 100,000 entries (about 10 MB of HTML) asked for by many clients that do not
// read it: memory does not grow by a page per request, and other clients are still served.
// One loop serves them all (each loop renders the page once, so on a machine of many cores
// a loop per core would hold as many pages as requests).
// Sanitizer builds list a quarter of the entries to twice as many clients: their shadow
// memory multiplies every byte the server holds and their render stalls its loop several
// times longer, while a page per request would still be well above the bound.
TEST(LargeListingTest, UnreadRequestsDoNotEachHoldAPage) {
  constexpr int kEntries = kSanitizedBuild ? 25000 : 100000;
  constexpr int kClients = kSanitizedBuild ? 60 : 30;
  // A small request waits for its loop to finish rendering the listing.
  constexpr auto kBusyServerWait = std::chrono::seconds(kSanitizedBuild ? 60 : 5);
  auto exchange_while_busy = [&](std::uint16_t port) {
    RawClient client(port, kBusyServerWait);
    client.Send(Get("/a.txt"));
    return client.ReadResponse();
  };
  TempDir dir;
  dir.WriteFile("dist/a.txt", "A\n");
  std::filesystem::create_directories(dir.path() / "dist/big");
  for (int i = 0; i < kEntries; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "entry-%06d-with-a-name-as-long-as-builds-make.js", i);
    ::close(::open((dir.path() / "dist/big" / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  const std::unique_ptr<TestServer> one_loop = OneLoopServer(dir.path() / "dist");
  const TestServer& server = *one_loop;
  EXPECT_TRUE(Exchange(server.port(), Get("/a.txt")).ends_with("\r\n\r\nA\n"));
  const std::size_t before = ResidentBytes();

  std::vector<std::unique_ptr<RawClient>> unread;
  for (int i = 0; i < kClients; ++i) {
    unread.push_back(std::make_unique<RawClient>(server.port(), kBusyServerWait));
    unread.back()->Send(Get("/big/"));
  }
  // Answered while those wait: each loop has taken up every listing request before this.
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(exchange_while_busy(server.port()).ends_with("\r\n\r\nA\n"));
  }
  const std::size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  // A page per request would be about 300 MB (in a sanitizer build about 150 MB, plus
  // shadow memory); one shared page, a few buffers and the entries of one render stay far
  // below this.
  EXPECT_LT(grown, std::size_t{100} << 20) << "grew by " << (grown >> 20) << " MiB";
  std::printf("resident memory grew by %zu MiB\n", grown >> 20);

  std::string listing = unread.front()->ReadResponse();
  EXPECT_TRUE(listing.ends_with("</pre>\n")) << listing.size();
  std::size_t links = 0;
  for (std::size_t at = listing.find("<a href="); at != std::string::npos;
       at = listing.find("<a href=", at + 1)) {
    ++links;
  }
  EXPECT_EQ(links, std::size_t{kEntries});
}

}  // namespace
