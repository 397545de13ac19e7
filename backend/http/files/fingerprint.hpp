#pragma once
#include <string_view>

namespace http {

// Whether the file at the request path `path` carries a build tool's hash of its content, so
// that the bytes under that path never change: such a file is kept for a year
// (cache_fields.hpp). The rule is deliberately narrow. A false match keeps an edited file
// stale in browsers and caches for a year; a miss costs only a revalidation.
//
// The file must lie in a build tool's output folder: some segment of the path before the
// last is "assets" (Vite, Rollup) or "static" (webpack, Create React App: "static/js",
// "static/css", "static/media"). And its name (the last segment) must match when, after an
// optional trailing ".map" (a source map is named after the file it maps), its extension is
// 1 to 8 lowercase letters or digits, other than "html" or "htm", and the part before the
// extension ends in one of:
//   - "-" and 8 base64url characters holding a digit, a lowercase letter and an uppercase
//     letter after the first character (Vite and Rollup 4: "index-B3x9kQ1z.js");
//   - "-" and 8 lowercase hexadecimal digits (Vite 4 and Rollup 3: "index-3f2a9c1e.js");
//   - "." and 8 to 20 lowercase hexadecimal digits, optionally followed by ".chunk"
//     (webpack and Create React App: "main.3f2a9c1e.js", "787.3f2a9c1e.chunk.js");
// with a name of at least one character before the hash. Every hash must hold a digit and
// (hexadecimal) a letter, so words, dates and sizes ("fallback", "20231105",
// "1024x768") are not taken for one. Hand-written names come close ("photo-iPhone15.jpg",
// "team-a1b2c3d4.png"); the folder keeps those outside a build's output from matching.
bool IsFingerprintedPath(std::string_view path);

}  // namespace http
