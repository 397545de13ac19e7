#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// The one list of header fields a file or listing answer carries, as values. The file
// service builds it once per answer from the representation; the answer of every status
// follows from it by one rule (FieldsFor), and AppendFields writes it in this order.
// Fields left empty or false are not sent.
struct AnswerFields {
  // What validates and caches the representation; a 304 repeats these (RFC 9110 15.4.5).
  std::string_view last_modified;  // an HTTP date
  bool accepts_ranges = false;     // "Accept-Ranges: bytes", for files (a listing is whole)
  std::string_view etag;           // the strong tag of the bytes selected, quoted
  bool varies_by_coding = false;   // "Vary: Accept-Encoding": another request may get other bytes
  std::string_view cache_control;  // CacheControlOf
  // What describes the bytes sent; only an answer that sends them carries these.
  std::string_view content_range;     // a 206 of one range, a 416 ("bytes */size")
  std::string_view content_encoding;  // the coding's token; empty for the file's own bytes
  // With "X-Content-Type-Options: nosniff": the type is the server's word, not a guess for
  // the browser to make (a script sniffed from an upload must not run as one).
  std::string_view content_type;
};

// The fields of the answer of `status`, from those of the 200 (`fields`):
// - 200, 206: all of them.
// - 304: the fields RFC 9110 15.4.5 has it repeat (ETag, Vary, Cache-Control), and no
//   other metadata ("a sender SHOULD NOT generate representation metadata other than the
//   above listed fields unless said metadata exists for the purpose of guiding cache
//   updates (e.g., Last-Modified might be useful if the response does not have an ETag
//   field)"): so Last-Modified only without a tag (a listing), no Accept-Ranges, and no
//   content fields. A cache keeps the stored answer's own.
// - 400 and above (412, 416, 500): no content fields (the error reply brings its own type),
//   but a 416's Content-Range ("bytes */size", RFC 9110 15.5.17); and no year's
//   Cache-Control: RFC 9111 3 lets a shared cache store an answer of any status with
//   explicit freshness, and an error answers one request's conditions or range, not the file.
AnswerFields FieldsFor(AnswerFields fields, unsigned status);

// Appends `fields` in wire form ("Name: value\r\n" each).
void AppendFields(std::string& out, const AnswerFields& fields);

// Whether two lists hold the very same values (the same stored text, not equal text): then
// the text written for one is the other's.
bool SameFields(const AnswerFields& a, const AnswerFields& b);

// A 200's list written out once, for the answers that follow from it most often: the 200
// (`text`) and the 304, whose fields are a run of the 200's.
struct WrittenFields {
  AnswerFields list;  // all empty: nothing written
  std::string text;
  std::uint32_t not_modified_start = 0;
  std::uint32_t not_modified_length = 0;

  void Write(const AnswerFields& fields);
};

// The fields of the answer of `status` whose 200 has `fields`, in wire form: `written`'s
// text when it was written from the same list (and the status is a 200 or 304), else
// written into `scratch`, which must then live until the head is written.
std::string_view FieldsText(const AnswerFields& fields, unsigned status,
                            const WrittenFields* written, std::string& scratch);

inline constexpr std::string_view kNoCache = "no-cache";
inline constexpr std::string_view kYearCacheControl = "public, max-age=31536000, immutable";

// The Cache-Control of the final answers for a file or listing of Content-Type `type`
// (empty: none), decided once per file version:
// - no-cache for HTML, files and listings alike. A page names the assets of one build;
//   without it a browser reuses a stored page for a time it guesses from the page's age
//   (RFC 9111 4.2.2) and shows an old build long after a deploy. With it, every navigation
//   revalidates the page, a 304 when nothing changed.
// - "public, max-age=31536000, immutable" for a fingerprinted file (fingerprint.hpp): the
//   bytes under its name never change, so caches keep it a year and browsers do not
//   revalidate it on reload (RFC 8246).
// - none for other files: caches use their heuristic, and revalidate with the tag.
std::string_view FinalCacheControl(std::string_view type, bool fingerprinted);

// The Cache-Control of one answer: `final` (FinalCacheControl), or no-cache for a
// provisional answer (the file's own bytes sent while the form the client prefers is being
// made, or a version that has not rested and may still be written): a shared cache must not
// keep it as the final answer, and it is never immutable.
constexpr std::string_view CacheControlOf(std::string_view final, bool provisional) {
  return provisional ? kNoCache : final;
}

}  // namespace http
