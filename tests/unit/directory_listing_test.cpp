/*
 * Renders lists of directory entries and compares the whole page byte for byte. Each name appears
 * twice in its line under different rules: percent-encoded in the link, HTML-escaped in the
 * visible text.
 */
#include "http/files/answer/directory_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

// These parts do not vary with the entries, so an empty directory gives exactly kHead followed by
// kTail.
constexpr char kHead[] =
    "<!doctype html>\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n"
    "<pre>\n";
constexpr char kTail[] = "</pre>\n";

struct ListingCase {
  std::string label;
  // In no particular order, since sorting is the renderer's work. The flag marks a directory,
  // which gets a trailing slash in both link and text.
  std::vector<DirectoryEntry> entries;
  std::string want_body;  // Lines between <pre> and </pre>.
};

TEST(DirectoryListingTest, ExactBytes) {
  // In a link, a raw "?" or "#" would end the path and "%" would start an escape, so "a?b#c%d e"
  // becomes "a%3Fb%23c%25d%20e". The leading "./" keeps "javascript:" from being read as a scheme.
  // Sorting is by unsigned byte value, with directories mixed in: "a-b/" precedes "ab" because "-"
  // is 0x2D and "b" is 0x62, and a name starting with 0xC3 comes last.
  const std::vector<ListingCase> cases = {
      {"empty", {}, ""},
      {"file and subdirectory",
       {{"readme.txt", false}, {"docs", true}},
       "<a href=\"./docs/\">docs/</a>\n"
       "<a href=\"./readme.txt\">readme.txt</a>\n"},
      {"html metacharacters",
       {{"<script>alert('x')&\"y\"", false}},
       "<a href=\"./%3Cscript%3Ealert(%27x%27)%26%22y%22\">"
       "&lt;script&gt;alert(&#39;x&#39;)&amp;&quot;y&quot;</a>\n"},
      {"url metacharacters",
       {{"a?b#c%d e", false}, {"q?#% x", true}},
       "<a href=\"./a%3Fb%23c%25d%20e\">a?b#c%d e</a>\n"
       "<a href=\"./q%3F%23%25%20x/\">q?#% x/</a>\n"},
      {"scheme-like name stays relative",
       {{"javascript:alert(1)", false}},
       "<a href=\"./javascript:alert(1)\">javascript:alert(1)</a>\n"},
      {"non-ascii name", {{"caf\xC3\xA9", false}}, "<a href=\"./caf%C3%A9\">caf\xC3\xA9</a>\n"},
      {"byte order",
       {{"ab", false},
        {"\xC3\xA9", false},
        {"a-b", true},
        {"b", false},
        {"a", false},
        {"Z", false},
        {"B", false}},
       "<a href=\"./B\">B</a>\n"
       "<a href=\"./Z\">Z</a>\n"
       "<a href=\"./a\">a</a>\n"
       "<a href=\"./a-b/\">a-b/</a>\n"
       "<a href=\"./ab\">ab</a>\n"
       "<a href=\"./b\">b</a>\n"
       "<a href=\"./%C3%A9\">\xC3\xA9</a>\n"},
  };
  for (const ListingCase& c : cases) {
    EXPECT_EQ(RenderDirectoryListing(c.entries), kHead + c.want_body + kTail) << c.label;
  }
}

}  // namespace
}  // namespace http
