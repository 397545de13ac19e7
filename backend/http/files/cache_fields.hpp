#pragma once
#include "http/files/representation.hpp"
#include "http/response/header_map.hpp"

namespace http {

// The fields that tell caches how to keep an answer, set before the conditional step so that
// 304s carry them too (RFC 9110 15.4.5):
// - ETag, for a file: the strong tag of the bytes selected (entity_tag.hpp).
// - Vary: Accept-Encoding, where another request for the same file could get other bytes.
// - Cache-Control: no-cache for HTML, files and listings alike. A page names the assets of one
//   build; without it a browser reuses a stored page for a time it guesses from the page's
//   age (RFC 9111 4.2.2) and shows an old build long after a deploy. With it, every
//   navigation revalidates the page, a 304 when nothing changed. Other files keep the
//   heuristic: their names change with their content in a fingerprinted build, and a
//   revalidation per asset per page load would cost more than it saves.
void SetCacheFields(HeaderMap& header, const Representation& representation);

// Writes `file`'s answer_fields once its type, Last-Modified, entity tag and
// encoded_on_demand are known: the
// fields the file service sets through the header map for a whole identity answer, in the
// same order and case (Last-Modified, Accept-Ranges, Etag, Vary, Cache-Control, then
// Content-Type), so an answer sent with them is byte for byte the one the map would give.
void WriteAnswerFields(OpenFile& file);

}  // namespace http
