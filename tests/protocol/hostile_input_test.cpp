// Hostile requests, each on a fresh connection: paths built to leave the served directory or
// to strain the path code, Range headers built to amplify or overflow, JSON bodies that nest
// deep, run long, break UTF-8 or stop short, and heads at the edge of the size limit. Every
// one must get one exact, clean answer, and the server must go on serving others afterwards.
#include <gtest/gtest.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "support/expected_answers.hpp"
#include "support/requests.hpp"
#include "support/test_server.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count (declared here: GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace testing_support;

constexpr char kSecret[] = "TOP SECRET: never served\n";
constexpr std::size_t kTenKb = 10240;
constexpr std::size_t kMiB = 1 << 20;

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Printable and without repeats at short distances, so a range answered from the wrong
// offset cannot match by accident.
std::string TenKbContent() {
  std::string content(kTenKb, ' ');
  std::uint32_t state = 12345;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return content;
}

// Bytes the process has allocated and not freed, from the allocator in use.
std::size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // the heap's chunks and those mapped on their own
#endif
}

// A whole text file, as every file here is.
std::string TextFile(std::string_view body) { return File(kTextType, body); }

// EXPECT_EQ for answers close to a megabyte long: on a mismatch only their starts are shown.
void ExpectLongAnswer(const std::string& answer, const std::string& expected) {
  if (answer == expected) return;
  ADD_FAILURE() << "answer of " << answer.size() << " bytes:\n"
                << answer.substr(0, 300) << "\nexpected " << expected.size() << " bytes:\n"
                << expected.substr(0, 300);
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("secret.txt", kSecret);  // next to the served directory, not in it
    dir_.WriteFile("dist/a.txt", "A\n");
    dir_.WriteFile("dist/sub/data.txt", "data\n");
    dir_.WriteFile("dist/ten.txt", ten_kb_);
  }

  // Sends `request` on a fresh connection and returns the answer with its Date masked; then
  // checks that nothing leaked from outside the served directory and that a new connection
  // is still served normally.
  std::string Answer(std::string_view request) {
    std::string answer = Exchange(server_.port(), request);
    EXPECT_EQ(answer.find("TOP SECRET"), std::string::npos);
    EXPECT_EQ(Exchange(server_.port(), Get("/a.txt")), TextFile("A\n"))
        << "server no longer serves";
    return answer;
  }

  const std::string ten_kb_ = TenKbContent();
  TempDir dir_;
  TestServer server_{dir_.path() / "dist"};
};

TEST_F(HostileInputTest, PathShapesGetACleanAnswerAndNeverLeaveTheServedDirectory) {
  struct Case {
    const char* name;
    std::string target;
    std::string expected;
  };
  const std::string bad_request = ServerRefusal(400, "Bad Request");
  const Case cases[] = {
      {"encoded dot-dot-slash, mixed case, below a directory", "/sub/%2e%2E%2F%2E%2e%2fsecret.txt",
       Moved("/secret.txt")},
      // Decoded once before cleaning: the name is "/sub/data.txt", already clean.
      {"encoded slash joins segments", "/sub%2Fdata.txt", TextFile("data\n")},
      {"double-encoded slash is part of a name", "/sub%252Fdata.txt", NotFound()},
      {"encoded NUL alone", "/%00", NotFound()},
      {"encoded NUL after a name", "/a.txt%00", NotFound()},
      {"encoded NUL in a directory name", "/sub%00/data.txt", NotFound()},
      {"encoded NUL in a segment a dot-dot removes", "/%00/../a.txt", Moved("/a.txt")},
      {"encoded NUL survives a redirect escaped", "//%00", Moved("/%00")},
      {"encoded CR LF cannot split the Location field", "//%0D%0ASet-Cookie:%20x=1",
       Moved("/%0D%0ASet-Cookie:%20x=1")},
      {"backslash traversal", "/sub\\..\\..\\secret.txt", NotFound()},
      {"encoded backslash traversal", "/sub%5C..%5c..%5Csecret.txt", NotFound()},
      {"10,000 dot-dot segments", "/" + Repeat("../", 10000) + "secret.txt", Moved("/secret.txt")},
      {"10,000 encoded dot-dot segments", "/sub/" + Repeat("%2e%2e%2f", 10000) + "secret.txt",
       Moved("/secret.txt")},
      {"10,000 levels down, one more up",
       "/" + Repeat("d/", 10000) + Repeat("../", 10001) + "secret.txt", Moved("/secret.txt")},
      {"percent at the end", "/a.txt%", bad_request},
      {"percent and one digit at the end", "/a.txt%4", bad_request},
      {"percent alone", "/%", bad_request},
      // The query is passed on as it came; only the path is decoded.
      {"stray percent in the query", "/a.txt?%", TextFile("A\n")},
      // Overlong UTF-8 forms of '.' and '/' are bytes of a name, never separators.
      {"overlong two-byte dot-dot", "/%C0%AE%C0%AE/secret.txt", NotFound()},
      {"overlong two-byte slash", "/..%C0%AFsecret.txt", NotFound()},
      {"overlong three-byte dot-dot", "/%E0%80%AE%E0%80%AE/secret.txt", NotFound()},
      // The absolute form's scheme and authority are checked, never used to find a file.
      {"absolute form without authority", "http:///secret.txt", bad_request},
      {"absolute form of another scheme", "file:///etc/passwd", bad_request},
      {"absolute form with encoded dot-dot", "HTTPS://h/%2e%2e/secret.txt", Moved("/secret.txt")},
      {"5,000 slashes", Repeat("/", 5000), Moved("/")},
      {"5,000 slashes before a name", Repeat("/", 5000) + "a.txt", Moved("/a.txt")},
      {"900 KiB name", "/" + std::string(900 * 1024, 'n'), NotFound()},
      {"900 KiB of directories", "/" + Repeat("s/", 450 * 1024), NotFound()},
      {"900 KiB cleaned to a short path", "/" + Repeat("./", 450 * 1024) + "a.txt",
       Moved("/a.txt")},
      {"900 KiB redirect target", "//" + std::string(900 * 1024, 'r'),
       Moved("/" + std::string(900 * 1024, 'r'))},
      {"1.1 MiB target, over the head limit", "/" + std::string(kMiB + kMiB / 10, 'o'),
       ServerRefusal(431, "Request Header Fields Too Large")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectLongAnswer(Answer(Get(c.target)), c.expected);
  }
}

TEST_F(HostileInputTest, RangeShapesOnATenKibFile) {
  struct Case {
    const char* name;
    std::string range;
    std::string expected;
  };
  std::string one_byte_ranges = "bytes=0-0";
  for (int i = 1; i < 5000; ++i)
    one_byte_ranges += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  const std::string whole = TextFile(ten_kb_);
  const std::string all = Partial("bytes 0-10239/10240", ten_kb_);
  const std::string unsatisfiable = RangeNotSatisfiable(kTenKb);
  const Case cases[] = {
      // Many small or overlapping ranges cost more to serve than the whole file.
      {"5,000 one-byte ranges", one_byte_ranges, whole},
      {"65 one-byte ranges", one_byte_ranges.substr(0, one_byte_ranges.find(",130-")), whole},
      {"the file twice over", "bytes=0-9999,0-9999", whole},
      {"open-ended twice", "bytes=0-,0-", whole},
      {"reversed", "bytes=5-1", unsatisfiable},
      {"first position beyond 64 bits", "bytes=99999999999999999999999-", unsatisfiable},
      {"last position beyond 64 bits", "bytes=0-99999999999999999999999", all},
      {"suffix beyond 64 bits", "bytes=-99999999999999999999999", all},
      {"reversed beyond 64 bits", "bytes=99999999999999999999999-99999999999999999999998",
       unsatisfiable},
      {"27-digit positions with leading zeros",
       "bytes=000000000000000000000000010-000000000000000000000000012",
       Partial("bytes 10-12/10240", ten_kb_.substr(10, 3))},
      {"last byte, end beyond 64 bits", "bytes=10239-18446744073709551616",
       Partial("bytes 10239-10239/10240", ten_kb_.substr(10239))},
      {"empty suffix", "bytes=-0", unsatisfiable},
      {"valid then malformed", "bytes=0-1,x-2", unsatisfiable},
      {"valid then reversed", "bytes=0-1,9-3", unsatisfiable},
      {"valid then unsatisfiable", "bytes=0-1,20000-",
       Partial("bytes 0-1/10240", ten_kb_.substr(0, 2))},
      {"empty set", "bytes=", unsatisfiable},
      {"only separators", "bytes= , ,", unsatisfiable},
      {"dash alone", "bytes=-", unsatisfiable},
      {"two dashes", "bytes=1-2-3", unsatisfiable},
      {"hexadecimal", "bytes=0x10-0x20", unsatisfiable},
      {"signed", "bytes=+1-2", unsatisfiable},
      // A unit the server does not know makes the header meaningless: the whole file.
      {"unknown unit", "pages=0-1", whole},
      {"no equals sign", "bytes 0-1", whole},
      {"empty unit", "=0-1", whole},
      {"unit with a suffix", "bytesx=0-1", whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answer(Get("/ten.txt", "Range: " + c.range + "\r\n")), c.expected);
  }
}

TEST_F(HostileInputTest, SixtyFourRangesAreTheMostServedAsParts) {
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 64; ++i) ranges += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  std::string answer = Answer(Get("/ten.txt", "Range: " + ranges + "\r\n"));
  const std::string boundary = MultipartBoundary(answer);
  ASSERT_FALSE(boundary.empty()) << answer.substr(0, 300);
  std::vector<ByteRange> parts;
  for (std::size_t i = 0; i < 64; ++i) parts.push_back({2 * i, 2 * i});
  EXPECT_EQ(answer, MultipartPartial(boundary, kTextType, ten_kb_, parts));
}

TEST_F(HostileInputTest, DeepMixedNestingIsJudgedByItsLastCloser) {
  // 200,000 levels alternating arrays and objects inside an object: every level's kind
  // matters when it closes.
  const std::string open = "{\"k\":" + Repeat("[{\"k\":", 100000) + "0";
  const std::string close = Repeat("}]", 100000) + "}";
  std::string swapped = close;
  swapped[100001] = '}';  // an array deep inside closed as an object
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"closed", open + close, Accepted()},
      {"last closer missing", open + close.substr(0, close.size() - 1), InvalidJson()},
      {"one closer of the wrong kind", open + swapped, InvalidJson()},
      {"one closer too many is not read", open + close + "]", Accepted()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answer(Post(c.body)), c.expected);
  }
}

TEST_F(HostileInputTest, JsonValueMayRunToExactlyOneMebibyte) {
  // Bodies whose value ends on the last byte the endpoint reads, and one byte later.
  const std::string frame = "{\"s\":\"\"}";
  const std::string fits = "{\"s\":\"" + std::string(kMiB - frame.size(), 'x') + "\"}";
  ASSERT_EQ(fits.size(), kMiB);
  const std::string over = "{\"s\":\"" + std::string(kMiB + 1 - frame.size(), 'x') + "\"}";
  EXPECT_EQ(Answer(Post(fits)), Accepted());
  EXPECT_EQ(Answer(Post(over)), BodyTooLarge());
}

TEST_F(HostileInputTest, StringsWithBrokenEscapesOrUtf8AreRefused) {
  struct Case {
    const char* name;
    std::string text;  // placed as a string value and as a key
    bool valid;
  };
  const Case cases[] = {
      {"unknown escape", "\\x", false},
      {"non-hex digit in \\u", "\\u12G4", false},
      {"short \\u", "\\u12", false},
      {"escaped NUL is fine", "\\u0000", true},
      {"raw control byte", "\x01", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong two-byte lead C1", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"surrogate half", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"lead byte FF", "\xFF", false},
      {"lone continuation", "\x80", false},
      {"sequence cut by the closing quote", "\xE2\x82", false},
      {"lead followed by ASCII", "\xC3(", false},
      {"smallest two-byte", "\xC2\x80", true},
      {"smallest three-byte", "\xE0\xA0\x80", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"U+FFFF", "\xEF\xBF\xBF", true},
      {"smallest four-byte", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.valid ? Accepted() : InvalidJson();
    EXPECT_EQ(Answer(Post("{\"v\":\"" + c.text + "\"}")), expected);
    EXPECT_EQ(Answer(Post("{\"" + c.text + "\":1}")), expected);
  }
}

TEST_F(HostileInputTest, EveryProperPrefixOfAValidBodyIsRefused) {
  for (const std::string body : {
           R"({"a":[1,{"b":"c\u00e9"}],"d":null})",
           "{\"n\":-0.5E-3,\"t\":true,\"f\":false,\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\xC3\xA9\","
           "\"e\":{},\"l\":[ ]}",
           "null",
       }) {
    SCOPED_TRACE(body);
    // All prefixes pipelined on one connection, each framed by its own Content-Length.
    std::string requests;
    for (std::size_t length = 0; length <= body.size(); ++length) {
      requests += Post(body.substr(0, length));
    }
    RawClient client(server_.port());
    client.Send(requests);
    for (std::size_t length = 0; length <= body.size(); ++length) {
      SCOPED_TRACE(body.substr(0, length));
      EXPECT_EQ(MaskDate(client.ReadResponse()), length < body.size() ? InvalidJson() : Accepted());
    }
  }
}

TEST_F(HostileInputTest, ThousandsOfSmallFieldsUnderTheHeadLimitAreServed) {
  std::string fields;
  for (int i = 0; i < 50000; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  ASSERT_LT(fields.size(), kMiB);
  EXPECT_EQ(Answer(Get("/a.txt", fields)), TextFile("A\n"));
}

// A loop thread keeps the state of finished requests for the requests to come, trimmed to a
// small bound: heads of nearly a mebibyte that are refused, on many connections busy at once,
// must not leave that much storage kept per connection once they are answered.
TEST_F(HostileInputTest, RefusedHugeHeadsLeaveNoHugeStorageKept) {
  std::string fields;
  for (int i = 0; i < 900; ++i)
    fields += "X-F" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  struct Case {
    std::string rest;  // after the request line
    unsigned status;
    const char* reason;
  };
  const Case cases[] = {
      // Refused by the parser, at a field after all the others.
      {"Host: h\r\n" + fields + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400,
       "Bad Request"},
      // Refused once the head is whole.
      {"Host: h\r\nExpect: nothing\r\n" + fields + "\r\n", 417, "Expectation Failed"},
  };
  constexpr int kConnections = 16;
  const std::size_t before = AllocatedBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(std::make_unique<RawClient>(server_.port()));
    }
    // All busy at once, each with request state of its own, before any head grows.
    for (auto& client : clients) client->Send("GET /a.txt HTTP/1.1\r\n");
    for (auto& client : clients) {
      client->Send(c.rest);
      EXPECT_EQ(MaskDate(client->ReadToEnd()), ServerRefusal(c.status, c.reason));
    }
    const std::size_t after = AllocatedBytes();
    EXPECT_LT(after, before + 4 * kMiB) << "kept after refusing " << kConnections << " heads";
    EXPECT_EQ(Exchange(server_.port(), Get("/a.txt")), TextFile("A\n"));
  }
}

}  // namespace
