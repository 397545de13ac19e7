#pragma once
#include <string>
#include <string_view>

#include "http/files/open_file.hpp"

namespace http {

// Fills `file.fields` once its version, type, identity tag, fingerprint and siblings are
// known: what every answer with the file's own bytes carries for that version, and the tags
// of the forms the server may make of it.
void DescribeVersion(OpenFile& file);

// Appends, in wire form, the header fields that every answer for a file or listing carries
// whatever its status; each is left out where its value is empty or false. Their order and
// meaning are in cache_fields.hpp.
void AppendSharedFields(std::string& out, std::string_view last_modified, bool accepts_ranges,
                        std::string_view etag, bool varies_by_coding,
                        std::string_view cache_control);

// The Cache-Control of an answer of Content-Type `type` (empty: none):
// - no-cache for a provisional answer (the file's own bytes sent while the form the client
//   prefers is being made, or a version that has not rested and may still be written): a
//   shared cache must not keep it as the final answer, and it is never immutable.
// - no-cache for HTML, files and listings alike. A page names the assets of one build;
//   without it a browser reuses a stored page for a time it guesses from the page's age
//   (RFC 9111 4.2.2) and shows an old build long after a deploy. With it, every navigation
//   revalidates the page, a 304 when nothing changed.
// - "public, max-age=31536000, immutable" for a fingerprinted file (fingerprint.hpp): the
//   bytes under its name never change, so caches keep it a year and browsers do not
//   revalidate it on reload (RFC 8246).
// - none for other files: caches use their heuristic, and revalidate with the tag.
std::string_view CacheControlOf(std::string_view type, bool fingerprinted, bool provisional);

// The Cache-Control of a fingerprinted file's final answers.
inline constexpr std::string_view kYearCacheControl = "public, max-age=31536000, immutable";

}  // namespace http
