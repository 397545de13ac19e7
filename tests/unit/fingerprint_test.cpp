#include "http/files/fingerprint.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

// Names build tools give, and names a person or a camera gives that come close.
TEST(FingerprintTest, MatchesBuildToolHashesOnly) {
  struct Case {
    const char* name;
    bool fingerprinted;
  };
  const Case cases[] = {
      // Vite 5 and Rollup 4: 8 base64url characters.
      {"index-B3x9kQ1z.js", true},
      {"index-B3x9kQ1z.css", true},
      {"vendor-a_7Qk-9z.js", true},
      {"index-B3x9kQ1z.js.map", true},
      {"logo-Dw3xK9qa.woff2", true},
      // Vite 4 and Rollup 3: 8 lowercase hexadecimal digits.
      {"index-3f2a9c1e.js", true},
      // webpack and Create React App: 8 to 20 lowercase hexadecimal digits.
      {"main.3f2a9c1e.js", true},
      {"main.3f2a9c1e.chunk.js", true},
      {"787.3f2a9c1e.chunk.css", true},
      {"main.3f2a9c1e.chunk.js.map", true},
      {"logo.6ce24c58023cc2f8fd88.svg", true},
      {"vendors~main.0123456789abcdef.js", true},
      // No hash at all.
      {"app.js", false},
      {"fallback.js", false},
      {"my-component.js", false},
      {"use-sidebar.js", false},
      {"apple-touch-icon.png", false},
      {"favicon.ico", false},
      {"jquery.min.js", false},
      // Never HTML, hash or not; nor an extension that is not lowercase letters and digits.
      {"index-B3x9kQ1z.html", false},
      {"page.3f2a9c1e.htm", false},
      {"index-B3x9kQ1z.JS", false},
      {"index-B3x9kQ1z.", false},
      {"index-B3x9kQ1z.longextension", false},
      // Words, dates, sizes and camera names where a hash would be.
      {"table-DataGrid.js", false},  // no digit
      {"hero-Banner01.jpg", false},  // uppercase only first
      {"trip-IMG_1234.jpg", false},  // no lowercase
      {"logo-1024x768.png", false},  // not hexadecimal, no uppercase
      {"release-20231105.pdf", false},
      {"report.20231105.pdf", false},
      {"main.deadbeef.js", false},  // hexadecimal without a digit
      // Lengths and separators one step off.
      {"index-B3x9kQ1.js", false},               // 7 characters
      {"index-B3x9kQ1zz.js", false},             // 9 characters
      {"-B3x9kQ1z.js", false},                   // no name before the hash
      {"index_B3x9kQ1z.js", false},              // not a dash
      {"main.3f2a9c1.js", false},                // 7 hexadecimal digits
      {"main.3f2a9c1e0123456789abc.js", false},  // 21
      {".3f2a9c1e.js", false},                   // no name
      {"main.3F2A9C1E.js", false},               // uppercase hexadecimal
      {"main.3f2a9c1e", false},                  // no extension after the hash
      {"main.chunk.3f2a9c1e.js", true},          // the hash is still last before the extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFingerprintedName(c.name), c.fingerprinted) << c.name;
  }
}

}  // namespace
}  // namespace http
