#pragma once
#include <string>
#include <string_view>

#include "http/files/representation.hpp"

namespace http {

// The header fields a file or listing answer carries whatever its status: the 200 or 206,
// the 304 (RFC 9110 15.4.5 lists what a 304 repeats) and the 412 and 416 alike, but for a
// year's Cache-Control, which the 412 and 416 leave out (ErrorFieldsLength). In order:
// - Last-Modified, when known.
// - Accept-Ranges: bytes, for files (a listing is answered whole).
// - ETag, for a file: the strong tag of the bytes selected (content_tag.hpp).
// - Vary: Accept-Encoding, where another request for the same file could get other bytes.
// - Cache-Control, by kind of answer (version_fields.hpp's CacheControlOf): no-cache for HTML
//   and provisional answers, a year for fingerprinted files, none for others.
//
// The writer takes them as fixed fields (ResponseWriter::SetFixedFields) before the
// conditional step. For a file's own bytes and the forms made of them they are the ones its
// entry keeps for its version (version_fields.hpp); anything else (a sibling, a listing, a
// Vary that a sibling adds, a Last-Modified the clock has replaced, a 304 for a form not
// made yet) is formatted into `scratch`, which must live until the head is written.
std::string_view SharedFieldsOf(const Representation& representation, std::string& scratch);

// How much of `shared` (from SharedFieldsOf) an error answer (412, 416) carries: all but a
// Cache-Control of a year, which is the last field when present. RFC 9111 3 lets a shared
// cache store an answer of any status with explicit freshness, and a 412 or 416 answers one
// request's conditions or range, not the file.
std::size_t ErrorFieldsLength(std::string_view shared);

}  // namespace http
