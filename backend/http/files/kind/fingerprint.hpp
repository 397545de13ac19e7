#pragma once
#include <string_view>

namespace http {

// Whether the file at `path` (the request path below the output root, with or without its
// leading "/") is one a build tool names by its content, so that the bytes under that path
// never change: such a file is kept for a year (answer_fields.hpp). A false match keeps an
// edited file stale in browsers and caches for a year; a miss costs only a revalidation, so
// each tool's own pattern is matched exactly (docs/caching.md gives the reasoning):
//   - anything below a folder a framework owns and serves as immutable: "_next/static/"
//     (Next.js), "_app/immutable/" (SvelteKit), "_astro/" (Astro), "_nuxt/" except
//     "_nuxt/builds/" outside its "meta/" (Nuxt), wherever those segments start;
//   - "assets/[name]-[8 base64url]" straight in an "assets" folder (Vite, Rollup and
//     Rolldown), unless the 8 characters read as written by a person: no capital, words in
//     camel case, "IMG_1234";
//   - "[name].[20 hex]" or "[20 hex]" in any folder (webpack's default hash length);
//   - "static/js/" and "static/css/" "[name].[8 hex](.chunk)", "static/media/" "[name].[8 or 32
//     hex]" (Create React App);
//   - "[name].[8 hex]" at the root (Parcel);
//   - "main-", "polyfills-", "styles-", "chunk-" or "worker-" and 8 characters of A-Z and 2-7
//     at the root, "media/[name]-" the same with a digit among them (Angular);
// with an extension of 1 to 8 lowercase letters or digits, never "html" or "htm". A hex hash
// must hold a digit and a letter (8 digits alone pass unless they read as a date), so
// numbers, dates and words are not taken for one. A source map or extracted
// licence named after a hashed file ("main.3f2a9c1e.js.map") is not matched: its own bytes
// can change while the file it belongs to keeps its name.
bool IsFingerprintedPath(std::string_view path);

}  // namespace http
