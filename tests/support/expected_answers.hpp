#pragma once
// Every answer the protocol tests expect, byte for byte, built once from the protocol's rules
// and the service's fixed texts. Dates and entity-tags are masked as MaskDate leaves them
// ("Date: <date>", "Etag: <etag>"): a tag differs from run to run and its make-up is the
// server's choice; the tests of the tags themselves read them unmasked and compare them.
// Nothing here calls the server's code, so a fault there cannot hide by being shared.
//
// Where to change what every answer of a kind carries: FileFields for every answer about a
// file, Failure for every short text answer, kEndpointHeaders for the validity endpoint.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

inline constexpr char kTextType[] = "text/plain; charset=utf-8";
inline constexpr char kHtmlType[] = "text/html; charset=utf-8";

// TempDir::WriteFile's default modification time as an HTTP date.
inline constexpr char kDefaultLastModified[] = "Sun, 06 Nov 1994 08:49:37 GMT";

// The fields the file service sets first on every answer about a file: its validators and
// its support for ranges.
std::string FileFields(std::string_view last_modified = kDefaultLastModified);
// The fields that follow them for a file of `type` and `size` bytes: Vary where the file may
// be encoded (the table in expected_answers.cpp), Cache-Control for HTML.
std::string CachingFields(std::string_view type, std::size_t size);

// 200 with the whole file.
std::string File(std::string_view type, std::string_view body,
                 std::string_view last_modified = kDefaultLastModified);
// 206 with one range of a text file; `content_range` is the field's value ("bytes 0-4/36").
std::string Partial(std::string_view content_range, std::string_view body);

// One range element by its first and last byte positions, both included.
struct ByteRange {
  std::size_t first;
  std::size_t last;
};
// 206 with `ranges` of `content` as multipart/byteranges parts between `boundary` lines.
std::string MultipartPartial(std::string_view boundary, std::string_view type,
                             std::string_view content, const std::vector<ByteRange>& ranges);
// The boundary a multipart/byteranges answer declares, or "" where it declares none.
std::string MultipartBoundary(const std::string& answer);

// 304 and 412 for a file without caching fields of its own (small, not HTML), unless
// `caching_fields` are given. A 304 repeats the tag and caching fields, and no other
// metadata: not Last-Modified, which the cache keeps from its stored answer.
std::string NotModified(std::string_view caching_fields = "");
std::string PreconditionFailed(std::string_view last_modified = kDefaultLastModified);
// 416 for a file of `size` bytes.
std::string RangeNotSatisfiable(std::size_t size);
// 200 with a directory listing's HTML.
std::string Listing(std::string_view body, std::string_view last_modified = kDefaultLastModified);

std::string Moved(std::string_view location);
std::string NotFound();
std::string Forbidden();
std::string ServerFault();

// A short text answer to a request that failed; `fields` are those set before the failure
// was found.
std::string Failure(unsigned status, std::string_view reason, std::string_view text,
                    std::string_view fields = "");
// The server's own refusal of a request it could not take apart: the status as text, and
// the connection closes.
std::string ServerRefusal(unsigned status, std::string_view reason);

// The validity endpoint's fields, on every answer it gives.
inline constexpr char kEndpointHeaders[] =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: OPTIONS, POST, HEAD\r\n"
    "Access-Control-Allow-Headers: Access-Control-Allow-Headers, Origin,Accept, "
    "X-Requested-With, Content-Type, Access-Control-Request-Method, "
    "Access-Control-Request-Headers\r\n";
inline constexpr char kAcceptedBody[] = "{\"message\":\"*********************\"}\n";

// 200 to an accepted POST.
std::string Accepted();
// The empty 200 to a pre-flight OPTIONS request, and to HEAD.
std::string Preflight();
// The endpoint's refusal with `text` as its body.
std::string EndpointRefusal(unsigned status, std::string_view reason, std::string_view text);
std::string InvalidJson();
std::string MethodNotAllowed();
std::string BodyTooLarge();

// Replaces the value of a Date field (checked to be an IMF-fixdate) with "<date>", and of an
// ETag field (checked to be a strong entity-tag) with "<etag>".
std::string MaskDate(std::string_view answer);

// `answer` with "Connection: close" as its last header field.
std::string Closing(std::string_view answer);
// `answer` with "Connection: keep-alive" as its last header field.
std::string KeepingAlive(std::string_view answer);
// `answer`'s head alone, as a HEAD request gets it.
std::string HeadOnly(std::string_view answer);

}  // namespace testing_support
