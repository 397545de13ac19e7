#pragma once
#include "http/files/representation.hpp"
#include "http/response/header_map.hpp"

namespace http {

// The fields that tell caches how to keep an answer, set before the conditional step so that
// 304s carry them too (RFC 9110 15.4.5):
// - ETag, for a file: the strong tag of the bytes selected (content_tag.hpp).
// - Vary: Accept-Encoding, where another request for the same file could get other bytes.
// - Cache-Control, by CacheControlOf.
void SetCacheFields(HeaderMap& header, const Representation& representation);

// The Cache-Control of an answer of Content-Type `type` (empty: none):
// - no-cache for a provisional answer (the file's own bytes sent while the form the client
//   prefers is being made): a shared cache must not keep it as the answer to every request
//   that accepts that coding, and it is never immutable.
// - no-cache for HTML, files and listings alike. A page names the assets of one build;
//   without it a browser reuses a stored page for a time it guesses from the page's age
//   (RFC 9111 4.2.2) and shows an old build long after a deploy. With it, every navigation
//   revalidates the page, a 304 when nothing changed.
// - "public, max-age=31536000, immutable" for a fingerprinted file (fingerprint.hpp): the
//   bytes under its name never change, so caches keep it a year and browsers do not
//   revalidate it on reload (RFC 8246).
// - none for other files: caches use their heuristic, and revalidate with the tag.
std::string_view CacheControlOf(std::string_view type, bool fingerprinted, bool provisional);

// Writes `file`'s answer_fields once its type, Last-Modified, entity tag and
// encoded_on_demand are known: the
// fields the file service sets through the header map for a whole identity answer, in the
// same order and case (Last-Modified, Accept-Ranges, Etag, Vary, Cache-Control, then
// Content-Type), so an answer sent with them is byte for byte the one the map would give.
void WriteAnswerFields(OpenFile& file);

}  // namespace http
