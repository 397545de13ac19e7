#include "http/files/fingerprint.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

// Names build tools give, and names a person or a camera gives that come close, in a build's
// output folder.
TEST(FingerprintTest, MatchesBuildToolHashesOnly) {
  struct Case {
    const char* path;
    bool fingerprinted;
  };
  const Case cases[] = {
      // Vite 5 and Rollup 4: 8 base64url characters.
      {"/assets/index-B3x9kQ1z.js", true},
      {"/assets/index-B3x9kQ1z.css", true},
      {"/assets/vendor-a_7Qk-9z.js", true},
      {"/assets/index-B3x9kQ1z.js.map", true},
      {"/assets/logo-Dw3xK9qa.woff2", true},
      // Vite 4 and Rollup 3: 8 lowercase hexadecimal digits.
      {"/assets/index-3f2a9c1e.js", true},
      // webpack and Create React App: 8 to 20 lowercase hexadecimal digits.
      {"/static/js/main.3f2a9c1e.js", true},
      {"/static/js/main.3f2a9c1e.chunk.js", true},
      {"/static/css/787.3f2a9c1e.chunk.css", true},
      {"/static/js/main.3f2a9c1e.chunk.js.map", true},
      {"/static/media/logo.6ce24c58023cc2f8fd88.svg", true},
      {"/static/js/vendors~main.0123456789abcdef.js", true},
      // No hash at all.
      {"/assets/app.js", false},
      {"/assets/fallback.js", false},
      {"/assets/my-component.js", false},
      {"/assets/use-sidebar.js", false},
      {"/assets/apple-touch-icon.png", false},
      {"/assets/favicon.ico", false},
      {"/static/js/jquery.min.js", false},
      // Never HTML, hash or not; nor an extension that is not lowercase letters and digits.
      {"/assets/index-B3x9kQ1z.html", false},
      {"/static/page.3f2a9c1e.htm", false},
      {"/assets/index-B3x9kQ1z.JS", false},
      {"/assets/index-B3x9kQ1z.", false},
      {"/assets/index-B3x9kQ1z.longextension", false},
      // Words, dates, sizes and camera names where a hash would be.
      {"/assets/table-DataGrid.js", false},  // no digit
      {"/assets/hero-Banner01.jpg", false},  // uppercase only first
      {"/assets/trip-IMG_1234.jpg", false},  // no lowercase
      {"/assets/logo-1024x768.png", false},  // not hexadecimal, no uppercase
      {"/assets/release-20231105.pdf", false},
      {"/static/report.20231105.pdf", false},
      {"/static/js/main.deadbeef.js", false},  // hexadecimal without a digit
      // Lengths and separators one step off.
      {"/assets/index-B3x9kQ1.js", false},                  // 7 characters
      {"/assets/index-B3x9kQ1zz.js", false},                // 9 characters
      {"/assets/-B3x9kQ1z.js", false},                      // no name before the hash
      {"/assets/index_B3x9kQ1z.js", false},                 // not a dash
      {"/static/js/main.3f2a9c1.js", false},                // 7 hexadecimal digits
      {"/static/js/main.3f2a9c1e0123456789abc.js", false},  // 21
      {"/static/js/.3f2a9c1e.js", false},                   // no name
      {"/static/js/main.3F2A9C1E.js", false},               // uppercase hexadecimal
      {"/static/js/main.3f2a9c1e", false},                  // no extension after the hash
      {"/static/js/main.chunk.3f2a9c1e.js", true},  // the hash is still last before the extension
      // Hand-written names that pass for a hash: only a build's output folder lets them match.
      {"/photos/photo-iPhone15.jpg", false},
      {"/icons/icon-arrowUp2.svg", false},
      {"/logo-v2Final1.png", false},
      {"/downloads/release-2024feb1.zip", false},
      {"/reports/report.20231105a.pdf", false},
      {"/img/team-a1b2c3d4.png", false},
      {"/css/styles.facade12.css", false},
      {"/index-B3x9kQ1z.js", false},  // a build's name, outside its folder
      {"/main.3f2a9c1e.chunk.js", false},
      // The folder is a whole segment before the last, in any place, and lowercase.
      {"/app/assets/index-B3x9kQ1z.js", true},
      {"/assets/img/team-a1b2c3d4.png", true},  // the folder is trusted: build output
      {"/static/media/photo-iPhone15.jpg", true},
      {"/Assets/index-B3x9kQ1z.js", false},
      {"/STATIC/js/main.3f2a9c1e.js", false},
      {"/my-assets/index-B3x9kQ1z.js", false},
      {"/assets-old/index-B3x9kQ1z.js", false},
      {"/staticfiles/main.3f2a9c1e.js", false},
      {"/assets", false},
      {"/static", false},
      {"index-B3x9kQ1z.js", false},  // no folder at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFingerprintedPath(c.path), c.fingerprinted) << c.path;
  }
}

}  // namespace
}  // namespace http
