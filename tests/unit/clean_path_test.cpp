/*
 * Checks CleanPath against hand-written answers and against ReferenceClean, a stack-based model of
 * the same rules. The table reaches bytes the exhaustive run never generates, such as an embedded
 * NUL, a backslash or UTF-8, while the exhaustive run covers each short mix of slash, dot and one
 * letter and ties IsCleanPath to the result. A long chain of "../" covers input far beyond both.
 */
#include "http/routing/clean_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace http {
namespace {

using namespace std::string_literals;

struct CleanCase {
  // Owning strings, so that cases written with the s suffix keep what follows a NUL. A plain
  // literal would stop there, and "/a\0b/" would shrink to "/a".
  std::string input;
  std::string want;
};

TEST(CleanPathTest, Table) {
  const std::vector<CleanCase> cases = {
      // Already clean: must come back byte-identical (the router redirects otherwise).
      {"/", "/"},
      {"/a", "/a"},
      {"/a/b/", "/a/b/"},
      {"/a/.../b", "/a/.../b"},
      {"/.a/a../..b/b./", "/.a/a../..b/b./"},
      {"/a\\..\\b", "/a\\..\\b"},
      {"/a\0b/"s, "/a\0b/"s},
      {"/\xC3\xA9t\xC3\xA9", "/\xC3\xA9t\xC3\xA9"},
      // Made absolute.
      {"", "/"},
      {"a/b", "/a/b"},
      {"a/", "/a/"},
      {".", "/"},
      {"..", "/"},
      {"./a", "/a"},
      {"../a", "/a"},
      // Repeated slashes.
      {"//x", "/x"},
      {"///", "/"},
      {"/a//b///", "/a/b/"},
      {"//\0//"s, "/\0/"s},
      // Dot segments; a trailing "." or ".." names a directory.
      {"/./", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a/"},
      {"/a/..", "/"},
      {"/a/b/..", "/a/"},
      {"/a/b/../", "/a/"},
      {"/a/../handleValidity", "/handleValidity"},
      {"/a/b/../../../c", "/c"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/../../../../../../../../../../../../", "/"},
      {"/a/b/c/../../../../../../x/./y/..", "/x/"},
      {"/a/./../b/.//./c", "/b/c"},
      {"/a/b/./../c/", "/a/c/"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(CleanPath(c.input), c.want) << "input: " << c.input;
  }
}

TEST(CleanPathTest, LongDotDotChainStaysAtRoot) {
  std::string input;
  // Builds 30,000 bytes of "../" before the name; each one is applied at the root, where there is
  // nothing left to drop.
  for (int i = 0; i < 10000; ++i) input += "../";
  input += "etc/passwd";
  EXPECT_EQ(CleanPath(input), "/etc/passwd");
}

// Independent model: split into segments, resolve with a stack, join.
std::string ReferenceClean(std::string_view path) {
  std::vector<std::string_view> stack;
  bool directory = path.empty() || path.back() == '/';
  std::size_t i = 0;
  // Runs while i equals the size too, so an empty path or the part after a trailing slash still
  // counts as one empty last segment; find and substr both accept that position.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(i, end - i);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!stack.empty()) stack.pop_back();
      directory = directory || last;
    } else if (segment == ".") {
      directory = directory || last;
    } else if (!segment.empty()) {
      stack.push_back(segment);
    }
    i = end + 1;
  }
  std::string out;
  for (std::string_view s : stack) {
    out += '/';
    out += s;
  }
  // One test for both reasons, so an empty stack gives "/" and not "//".
  if (out.empty() || directory) out += '/';
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size check comes first: without it the subtraction would wrap and substr would throw for a
  // short s.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Every string over {'/', '.', 'a'} up to length 12.
TEST(CleanPathTest, ExhaustiveSmallAlphabet) {
  constexpr char kAlphabet[] = {'/', '.', 'a'};
  std::vector<int> digits;
  std::string input;
  // Lengths 0 to 12 give (3^13 - 1) / 2 = 797,161 strings.
  for (int length = 0; length <= 12; ++length) {
    digits.assign(length, 0);
    input.assign(length, kAlphabet[0]);
    while (true) {
      const std::string out = CleanPath(input);
      // Must precede front(), which is undefined on an empty string.
      ASSERT_FALSE(out.empty()) << input;
      ASSERT_EQ(out.front(), '/') << input;
      ASSERT_EQ(out.find("//"), std::string::npos) << input;
      ASSERT_EQ(out.find("/./"), std::string::npos) << input;
      ASSERT_EQ(out.find("/../"), std::string::npos) << input;
      ASSERT_FALSE(EndsWith(out, "/.")) << input;
      ASSERT_FALSE(EndsWith(out, "/..")) << input;
      ASSERT_EQ(CleanPath(out), out) << input;
      ASSERT_EQ(out, ReferenceClean(input)) << input;
      ASSERT_EQ(IsCleanPath(input), out == input) << input;

      // Counts up in base 3 with the first character as the lowest digit, keeping input in step:
      // "//", "./", "a/", "/." and so on. A carry past the last digit means this length is done;
      // length 0 ends after its single empty string.
      int pos = 0;
      while (pos < length && digits[pos] == 2) {
        digits[pos] = 0;
        input[pos] = kAlphabet[0];
        ++pos;
      }
      if (pos == length) break;
      ++digits[pos];
      input[pos] = kAlphabet[digits[pos]];
    }
  }
}

}  // namespace
}  // namespace http
