#include "http/files/kind/fingerprint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/build_outputs.hpp"

namespace http {
namespace {

// Every file a real build named by its content gets the year, and no other file it wrote.
TEST(FingerprintTest, RecordedBuildsGetTheYearForContentNamedFilesOnly) {
  for (std::string_view name : testing_support::kBuildOutputs) {
    const testing_support::BuildOutput output = testing_support::ReadBuildOutput(std::string(name));
    EXPECT_FALSE(output.content_named.empty()) << name;
    for (const std::string& path : output.content_named) {
      EXPECT_TRUE(IsFingerprintedPath("/" + path)) << name << ": " << path;
    }
    for (const std::string& path : output.other) {
      EXPECT_FALSE(IsFingerprintedPath("/" + path)) << name << ": " << path;
    }
  }
}

// Names people give files, as projects' public folders have them: none is kept for a year.
TEST(FingerprintTest, HandNamedFilesNeverGetTheYear) {
  const char* const paths[] = {
      // Templates' public folders and favicon and app-icon sets, at the root.
      "/favicon.ico",
      "/favicon.svg",
      "/favicon-16x16.png",
      "/favicon-32x32.png",
      "/apple-touch-icon.png",
      "/apple-touch-icon-180x180.png",
      "/android-chrome-192x192.png",
      "/android-chrome-512x512.png",
      "/mstile-150x150.png",
      "/safari-pinned-tab.svg",
      "/site.webmanifest",
      "/manifest.json",
      "/robots.txt",
      "/sitemap.xml",
      "/browserconfig.xml",
      "/logo192.png",
      "/vite.svg",
      "/next.svg",
      "/og-image.png",
      "/icons/icon-512.maskable.png",
      "/.well-known/security.txt",
      "/sw.js",
      "/google1a2b3c4d5e6f7a8b.html",
      // Dated media and camera names.
      "/photos/IMG_20240612_142233.jpg",
      "/media/video-2024-05-01.mp4",
      "/media/2024-06-01-keynote.mp4",
      "/reports/report.20231105.pdf",
      "/assets/release-20231105.pdf",
      "/assets/trip-IMG_1234.jpg",
      "/assets/scan-DSC_0042.jpg",
      "/static/media/report.20231105.pdf",
      // camelCase and versioned names.
      "/assets/table-DataGrid.js",
      "/assets/logo-DarkMode.svg",
      "/assets/bg-HomePage.jpg",
      "/assets/icon-arrowUp2.svg",
      "/assets/photo-iPhone15.jpg",
      "/assets/hero-Banner01.jpg",
      "/assets/logo-1024x768.png",
      "/logo-v2Final1.png",
      "/js/jquery-3.7.1.min.js",
      "/css/bootstrap.5.3.2.min.css",
      "/js/vendor/modernizr-3.11.2.min.js",
      "/fonts/inter-v12-latin-regular.woff2",
      "/downloads/app-v2.4.1.zip",
      "/downloads/release-2024feb1.zip",
      "/media/logo-FACEBOOK.svg",
      // Names that happen to look like a hash.
      "/assets/team-a1b2c3d4.png",
      "/img/team-a1b2c3d4.png",
      "/css/styles.facade12.css",
      "/logo.deadbeef.png",
      "/js/main.3f2a9c1e.js",
      "/static/js/build.20240101.js",
      "/uploads/2024/06/12345678901234567890.jpg",
      "/photos/photo-iPhone15.jpg",
      "/icons/icon-arrowUp2.svg",
      // Files in subfolders of assets/ (Vite copies public/ as it is).
      "/assets/img/team-a1b2c3d4.png",
      "/assets/icons/icon-arrowUp2.svg",
      "/assets/img/banner-2024Q3v2.png",
      "/assets/images/hero-BF8QNONU.png",
      "/assets/fonts/Inter-Bold.woff2",
      "/assets/js/app-Xk9Qm2Lp.js",
      // Other sites' static folders.
      "/static/js/app.js",
      "/static/css/site.min.css",
      "/static/img/logo-a1b2c3d4.png",
      "/static/media/photo-iPhone15.jpg",
      // Near a framework's folder, not in it.
      "/_next/logo.png",
      "/next/static/logo.png",
      "/app/immutable/logo.png",
      "/_nuxt/builds/latest.json",
      "/astro/logo.png",
  };
  for (const char* path : paths) {
    EXPECT_FALSE(IsFingerprintedPath(path)) << path;
  }
}

// Each tool's pattern, and a step off it in length, alphabet, separator or folder.
TEST(FingerprintTest, MatchesEachToolsPatternExactly) {
  struct Case {
    const char* path;
    bool fingerprinted;
  };
  const Case cases[] = {
      // Vite: straight in assets/, 8 base64url characters, below a base path too.
      {"/assets/index-B3x9kQ1z.js", true},
      {"/assets/hero-CLDdwZDr.png", true},  // no digit
      {"/assets/vite-BF8QNONU.svg", true},  // no lowercase
      {"/assets/About--NqqofkM.js", true},  // the hash starts with "-"
      {"/app/assets/index-B_sLq-ku.js", true},
      {"/assets/index-B3x9kQ1.js", false},    // 7 characters
      {"/assets/index-B3x9kQ1zz.js", false},  // 9
      {"/assets/-B3x9kQ1z.js", false},        // no name
      {"/assets/index_B3x9kQ1z.js", false},   // not a dash
      {"/assets/index-B3x9kQ1z.js.map", false},
      {"/assets/index-B3x9kQ1z.html", false},
      {"/assets/index-B3x9kQ1z.JS", false},
      {"/assets/index-B3x9kQ1z.longextension", false},
      {"/Assets/index-B3x9kQ1z.js", false},
      {"/my-assets/index-B3x9kQ1z.js", false},
      {"/index-B3x9kQ1z.js", false},
      // webpack: 20 hexadecimal digits, with a name or without.
      {"/main.9e1ea7381b5d01049bf6.js", true},
      {"/39ab74312f5e537ff342.png", true},
      {"/js/619.56d13a76ead9bfd2074e.js", true},
      {"/main.9e1ea7381b5d01049bf.js", false},    // 19
      {"/main.9e1ea7381b5d01049bf6a.js", false},  // 21
      {"/main.9E1EA7381B5D01049BF6.js", false},
      {"/main-9e1ea7381b5d01049bf6.js", false},
      {"/vendors.b9f06f51d23fc3d0cd6b.js.LICENSE.txt", false},
      // Create React App.
      {"/static/js/main.c5dc8345.js", true},
      {"/static/js/453.943dfcde.chunk.js", true},
      {"/static/css/main.f855e6bc.css", true},
      {"/static/media/logo.6ce24c58023cc2f8fd88fe9d219db6c6.svg", true},
      {"/static/media/logo.6ce24c58.svg", true},
      {"/static/js/main.c5dc8345.js.map", false},
      {"/static/js/main.c5dc834.js", false},
      {"/static/js/.c5dc8345.js", false},
      {"/static/img/main.c5dc8345.js", false},
      // Parcel: 8 hexadecimal digits at the root only.
      {"/index.c47abb3f.js", true},
      {"/parcel-app.c10f5ef2.css", true},
      {"/lazy.27674399.js", true},      // digits alone
      {"/report.20231105.pdf", false},  // a date
      {"/img/index.c47abb3f.js", false},
      {"/index.c47abb3.js", false},
      {"/index.c47abb3f.html", false},
      // Angular.
      {"/main-RME37AKA.js", true},
      {"/chunk-BSAREJKT.js", true},  // no digit
      {"/styles-5INURTSO.css", true},
      {"/polyfills-FFHMD2TL.js", true},
      {"/media/bg-4BWNI7IB.png", true},
      {"/main-RME37AK8.js", false},  // 8 is no base32 digit
      {"/main-RME37AKAQ.js", false},
      {"/app-RME37AKA.js", false},
      {"/js/main-RME37AKA.js", false},
      {"/img/bg-4BWNI7IB.png", false},
      // Frameworks' folders, wherever they start, never for HTML.
      {"/_next/static/chunks/0umf92h1sb77c.js", true},
      {"/_next/static/zSLdPoBwfP-lEyvZP4CR6/_buildManifest.js", true},
      {"/docs/_next/static/media/favicon.117ezoe8m31dk.ico", true},
      {"/_app/immutable/chunks/Bjy-W4x2.js", true},
      {"/_astro/hero.Brb_oKTE_ZX1zXB.webp", true},
      {"/_nuxt/66FTqLXq.js", true},
      {"/_nuxt/builds/meta/6232cfd2-2809-4ae8-a4cb-01f4cdf6a0ac.json", true},
      {"/_app/version.json", false},
      {"/_next/static/page.html", false},
      {"/_astro", false},
      {"/x_astro/a.js", false},
      {"/_astrox/a.js", false},
      {"index-B3x9kQ1z.js", false},
      {"", false},
      {"/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFingerprintedPath(c.path), c.fingerprinted) << c.path;
  }
}

}  // namespace
}  // namespace http
