// Each recorded build's layout against the way the server maps a link to its files: a shared
// link or a reload of each route loads a page only with the settings docs/frontends.md gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/build_outputs.hpp"

namespace {

// Whether `link` (from "/") loads an HTML page from a tree holding
// `files`: a folder's index.html (a folder asked for without its slash is redirected to it),
// or an HTML file by its own name. A folder without index.html is a listing, and a name the
// tree lacks a 404: the server has no fallback.
bool LoadsPage(const std::vector<std::string>& files, const std::string& link) {
  const auto has = [&](const std::string& path) {
    return std::find(files.begin(), files.end(), path) != files.end();
  };
  // The fragment ("/#/about", a hash route) stays in the browser.
  const std::string path = link.substr(1, link.find('#') - 1);
  if (path.empty() || path.ends_with('/')) return has(path + "index.html");
  if (has(path)) return path.ends_with(".html");
  return has(path + "/index.html");
}

TEST(FrontendLayoutsTest, SharedLinksLoadPagesOnlyWithTheDocumentedSettings) {
  for (std::string_view name : testing_support::kBuildOutputs) {
    const testing_support::BuildOutput output = testing_support::ReadBuildOutput(std::string(name));
    const std::vector<std::string> files = output.Paths();
    EXPECT_FALSE(output.pages.empty()) << name << " names no page";
    for (const std::string& link : output.pages) {
      EXPECT_TRUE(LoadsPage(files, link)) << name << ": " << link;
    }
    for (const std::string& link : output.no_pages) {
      EXPECT_FALSE(LoadsPage(files, link)) << name << ": " << link;
    }
  }
}

// The mapping itself, on a small tree: index files, folders with and without one, and names
// the tree does not hold.
TEST(FrontendLayoutsTest, LinksMapAsTheServerMapsThem) {
  const std::vector<std::string> files = {"index.html", "about.html", "about/data.txt",
                                          "docs/index.html", "app.js"};
  EXPECT_TRUE(LoadsPage(files, "/"));
  EXPECT_TRUE(LoadsPage(files, "/#/settings"));
  EXPECT_TRUE(LoadsPage(files, "/about.html"));
  EXPECT_TRUE(LoadsPage(files, "/docs/"));
  EXPECT_TRUE(LoadsPage(files, "/docs"));    // redirected to /docs/
  EXPECT_FALSE(LoadsPage(files, "/about"));  // a folder without index.html: a listing
  EXPECT_FALSE(LoadsPage(files, "/about/"));
  EXPECT_FALSE(LoadsPage(files, "/settings"));  // no such file: 404
  EXPECT_FALSE(LoadsPage(files, "/app.js"));    // a file, but no page
}

}  // namespace
