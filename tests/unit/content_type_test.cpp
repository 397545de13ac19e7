/*
 * Checks the lookup from a file extension to a Content-Type value, and the parser for text in the
 * mime.types format. The lookup tests cover built-in answers, extensions that must yield an empty
 * result, and entries that come from the host's /etc/mime.types. Built-in answers take precedence
 * over that file, so only the last of these groups depends on the machine. The parser tests need
 * no file: they pass text directly and collect what the parser reports through its callback.
 */
#include "http/files/kind/content_type.hpp"

#include <gtest/gtest.h>

#include "../support/build_outputs.hpp"
#include "../support/must_run.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace http {
namespace {

struct ExtensionCase {
  std::string_view extension;
  std::string_view expected;
};

// The expected strings are whole header values, so a missing or differently spaced charset fails
// as well as a wrong type.
TEST(ContentTypeByExtensionTest, BuiltInTypesIgnoreCase) {
  const ExtensionCase cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".HTM", "text/html; charset=utf-8"},
      {".Js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".SVG", "image/svg+xml"},
      {".jpeg", "image/jpeg"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".m4a", "audio/mp4"},
      // Debian's mime.types says application/javascript or text/javascript without a
      // charset, application/xml, audio/x-wav: the built-in answer must win.
      {".JS", "text/javascript; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".wav", "audio/wav"},
  };
  for (const ExtensionCase& c : cases) {
    EXPECT_EQ(ContentTypeByExtension(c.extension), c.expected) << c.extension;
  }
}

// Every extension the recorded front-end builds wrote, and those their tools write for other
// inputs (fonts, images, WebAssembly, CommonJS and module scripts), get the registered type
// from the built-in table, whatever the host's mime.types says and without sniffing.
TEST(ContentTypeByExtensionTest, BuildToolsExtensionsHaveTheirRegisteredTypes) {
  // Used twice: as the expected answers for the lookup, and as the set of extensions the recorded
  // builds may contain. A recording with a new extension fails the second loop until a row is
  // added here, which in turn makes the first loop check its type.
  const std::map<std::string, std::string_view> registered = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".cjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".apng", "image/apng"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".wasm", "application/wasm"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  for (const auto& [extension, type] : registered) {
    EXPECT_EQ(ContentTypeByExtension(extension), type) << extension;
  }
  for (std::string_view name : testing_support::kBuildOutputs) {
    const testing_support::BuildOutput output = testing_support::ReadBuildOutput(std::string(name));
    for (const std::string& path : output.Paths()) {
      // Takes the text from the last dot on, so "app.js.map" gives ".map". Each recorded path must
      // contain a dot: without one, rfind returns npos and substr throws.
      const std::string extension = path.substr(path.rfind('.'));
      EXPECT_TRUE(registered.contains(extension)) << name << ": " << path;
    }
  }
}

TEST(ContentTypeByExtensionTest, UnknownIsEmpty) {
  // Near misses of ".js" must not be trimmed or repaired into a match. The explicit length 4 keeps
  // the NUL in the view; built from the bare literal it would end before the NUL and be a plain
  // ".js". The last entry is far longer than a real extension, for lookups that work with a
  // bounded length.
  const std::string_view cases[] = {
      "",
      ".",
      "js",  // The dot is part of the extension.
      "..js",
      ".no-such-extension",
      ".js ",
      std::string_view(".js\0", 4),
      ".aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  };
  for (std::string_view extension : cases) {
    EXPECT_EQ(ContentTypeByExtension(extension), "") << extension;
  }
}

TEST(ContentTypeByExtensionTest, SystemTableExtendsBuiltIns) {
  // The expected values below come from the host's file, so without it there is nothing to
  // compare.
  if (!std::filesystem::exists("/etc/mime.types")) SKIP_OR_FAIL("no /etc/mime.types");
  EXPECT_EQ(ContentTypeByExtension(".odt"), "application/vnd.oasis.opendocument.text");
  // Letter case is ignored for entries from the system file too.
  EXPECT_EQ(ContentTypeByExtension(".ODT"), "application/vnd.oasis.opendocument.text");
  // text/* types from the system files get the charset the built-ins carry.
  EXPECT_EQ(ContentTypeByExtension(".ics"), "text/calendar; charset=utf-8");
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Collects the parser's reports in the order they arrive. A vector of pairs, unlike a map, also
// keeps repeated extensions, so a pair reported twice would show up in a comparison.
Entries Parse(std::string_view text) {
  Entries entries;
  // The lambda captures nothing; the vector reaches it through the `context` pointer, which is the
  // last argument here.
  ParseMimeTypes(
      text,
      [](std::string_view extension, std::string_view type, void* context) {
        // Copies both views into strings, so the entries do not depend on `text` after Parse
        // returns.
        static_cast<Entries*>(context)->emplace_back(extension, type);
      },
      &entries);
  return entries;
}

// A line holds a type followed by its extensions, without dots, so "text/x-a" with "a1 A2" gives
// two entries. A type without extensions gives none. The d lines each carry a malformed type: no
// slash, an empty half, a control character, a semicolon or a second slash. Each must drop only
// its own line, since "last" is still expected after them.
TEST(ParseMimeTypesTest, TokenizesLinesAndSkipsJunk) {
  const Entries entries = Parse(
      "# comment line\n"
      "\n"
      "   \t \n"
      "text/x-a\ta1 A2\n"
      "  image/x-b \t b1\t \r\n"
      "application/x-none\n"
      "application/x-c c1 # c2 is in a comment\n"
      "nosubtype d1\n"
      "/nosubtype d2\n"
      "notype/ d3\n"
      "text/x\x01y d4\n"
      "text/x;y d5\n"
      "a/b/c d6\n"
      "#text/x-e e1\n"
      "font/x-last last");  // No final newline.
  // In text order, with "A2" still in upper case: the parser hands extensions on as written and
  // leaves case folding to its caller.
  const Entries expected = {
      {"a1", "text/x-a"},        {"A2", "text/x-a"},      {"b1", "image/x-b"},
      {"c1", "application/x-c"}, {"last", "font/x-last"},
  };
  EXPECT_EQ(entries, expected);
}

// The second text ends inside a comment with no newline, so the end of the text has to end the
// comment too.
TEST(ParseMimeTypesTest, EmptyAndCommentOnlyTextYieldNothing) {
  EXPECT_TRUE(Parse("").empty());
  EXPECT_TRUE(Parse("#only\n#comments").empty());
  EXPECT_TRUE(Parse("\n\n\n").empty());
}

}  // namespace
}  // namespace http
