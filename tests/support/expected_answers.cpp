/*
 * Composes whole expected answers as strings, so that tests can compare them with received ones
 * after MaskDate. Answer lays out the status line, fields, date, length and body; Failure builds
 * the short text answers on top of it, and the endpoint's refusals build on Failure. Closing and
 * KeepingAlive then add a field to a finished answer. Field order matters throughout, because the
 * comparison is of exact text.
 */
#include "support/expected_answers.hpp"

#include <algorithm>
#include <iterator>
#include <regex>

namespace testing_support {

namespace {

// A status line, `fields`, then the date and the length of `body`.
std::string Answer(unsigned status, std::string_view reason, std::string_view fields,
                   std::string_view body) {
  // The length is taken from the body given here, so callers pass the body complete, with any
  // final newline.
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
         std::string(fields) + "Date: <date>\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

std::string TypeField(std::string_view type) {
  return "Content-Type: " + std::string(type) + "\r\n";
}

// A file or listing answer's type: the server's word, which browsers must not second-guess.
std::string ContentTypeFields(std::string_view type) {
  return TypeField(type) + "X-Content-Type-Options: nosniff\r\n";
}

std::string WithLastField(std::string_view answer, std::string_view field) {
  // The + 2 keeps the last field's own CRLF in the head, so the new field lands between it and the
  // blank line.
  std::size_t head_end = answer.find("\r\n\r\n") + 2;
  return std::string(answer.substr(0, head_end)) + std::string(field) +
         std::string(answer.substr(head_end));
}

}  // namespace

std::string FileFields(std::string_view last_modified) {
  return "Last-Modified: " + std::string(last_modified) +
         "\r\nAccept-Ranges: bytes\r\nEtag: <etag>\r\n";
}

namespace {

// What a web server is expected to compress (RFC 9110 12.5.5: such answers vary with
// Accept-Encoding): text, scripts, JSON (source maps included), XML, SVG, WebAssembly and
// web app manifests, from 256 bytes (smaller gains less than the fields cost) up to 8 MiB
// (larger ones are not encoded on the fly).
constexpr std::string_view kEncodedTypes[] = {
    "application/javascript", "application/json",          "application/xml",
    "application/wasm",       "application/manifest+json", "image/svg+xml",
};
constexpr std::size_t kLeastEncodedSize = 256;
constexpr std::size_t kMostEncodedSize = 8 << 20;

// Expects the type without parameters, since the table is matched exactly. Both size bounds are
// included: 256 bytes is encodable, 255 is not.
bool Encodable(std::string_view essence, std::size_t size) {
  const bool type = essence.starts_with("text/") ||
                    std::find(std::begin(kEncodedTypes), std::end(kEncodedTypes), essence) !=
                        std::end(kEncodedTypes);
  return type && size >= kLeastEncodedSize && size <= kMostEncodedSize;
}

}  // namespace

std::string CachingFields(std::string_view type, std::size_t size) {
  // "text/html; charset=utf-8" becomes "text/html"; with no semicolon, find gives npos and the
  // whole type is kept.
  const std::string_view essence = type.substr(0, type.find(';'));
  std::string fields;
  // The two fields are independent: a 100-byte HTML page gets Cache-Control alone, a 300-byte one
  // gets Vary and then Cache-Control.
  if (Encodable(essence, size)) fields += "Vary: Accept-Encoding\r\n";
  if (essence == "text/html") fields += "Cache-Control: no-cache\r\n";
  return fields;
}

std::string File(std::string_view type, std::string_view body, std::string_view last_modified) {
  return Answer(
      200, "OK",
      FileFields(last_modified) + CachingFields(type, body.size()) + ContentTypeFields(type), body);
}

std::string Partial(std::string_view content_range, std::string_view body) {
  // The size after the slash is the whole file's, and it decides Vary: "bytes 0-4/36" gives 36,
  // not the 5 bytes sent. A value without a number there makes stoul throw.
  const std::size_t size =
      std::stoul(std::string(content_range.substr(content_range.find('/') + 1)));
  // A 206 carries the representation's Content-Type like the 200 would.
  return Answer(206, "Partial Content",
                FileFields() + CachingFields(kTextType, size) + "Content-Range: " +
                    std::string(content_range) + "\r\n" + ContentTypeFields(kTextType),
                body);
}

std::string MultipartPartial(std::string_view boundary, std::string_view type,
                             std::string_view content, const std::vector<ByteRange>& ranges) {
  const std::string delimiter = "--" + std::string(boundary);
  std::string body;
  for (const ByteRange& range : ranges) {
    // The CRLF before a delimiter separates it from the previous part's bytes, so the first part
    // has none.
    if (!body.empty()) body += "\r\n";
    // Both positions are included, hence the + 1: range 0-4 takes five bytes. Each part carries
    // the file's own type, while the answer's head names the multipart type.
    body += delimiter + "\r\n" + TypeField(type) + "Content-Range: bytes " +
            std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
            std::to_string(content.size()) + "\r\n\r\n" +
            std::string(content.substr(range.first, range.last - range.first + 1));
  }
  body += "\r\n" + delimiter + "--\r\n";
  // Caching fields follow the file's type and full size, not those of the multipart body.
  return Answer(206, "Partial Content",
                FileFields() + CachingFields(type, content.size()) +
                    ContentTypeFields("multipart/byteranges; boundary=" + std::string(boundary)),
                body);
}

std::string MultipartBoundary(const std::string& answer) {
  static const std::regex kBoundary(
      "\r\nContent-Type: multipart/byteranges; boundary=([^\r]+)\r\n");
  std::smatch match;
  return std::regex_search(answer, match, kBoundary) ? match[1].str() : "";
}

std::string NotModified(std::string_view caching_fields) {
  // Written out by hand because Answer would add a Content-Length, which this answer does not
  // carry.
  return "HTTP/1.1 304 Not Modified\r\nEtag: <etag>\r\n" + std::string(caching_fields) +
         "Date: <date>\r\n\r\n";
}

std::string PreconditionFailed(std::string_view last_modified) {
  return Failure(412, "Precondition Failed", "412 Precondition Failed", FileFields(last_modified));
}

std::string RangeNotSatisfiable(std::size_t size) {
  return Failure(416, "Range Not Satisfiable", "416 Range Not Satisfiable",
                 FileFields() + CachingFields(kTextType, size) + "Content-Range: bytes */" +
                     std::to_string(size) + "\r\n");
}

std::string Listing(std::string_view body, std::string_view last_modified) {
  // A listing has no Etag or Accept-Ranges, so FileFields cannot be used here.
  return Answer(200, "OK",
                "Last-Modified: " + std::string(last_modified) + "\r\nCache-Control: no-cache\r\n" +
                    ContentTypeFields(kHtmlType),
                body);
}

std::string Moved(std::string_view location) {
  // The empty body still yields "Content-Length: 0", and there is no Content-Type.
  return Answer(301, "Moved Permanently", "Location: " + std::string(location) + "\r\n", "");
}

std::string NotFound() { return Failure(404, "Not Found", "404 page not found"); }

std::string Forbidden() { return Failure(403, "Forbidden", "403 Forbidden"); }

std::string ServerFault() {
  return Failure(500, "Internal Server Error", "500 Internal Server Error");
}

std::string Failure(unsigned status, std::string_view reason, std::string_view text,
                    std::string_view fields) {
  // The newline added here counts towards the length: "404 page not found" is 18 characters and is
  // sent as 19. The caller's fields come before the type.
  return Answer(status, reason,
                std::string(fields) + TypeField(kTextType) + "X-Content-Type-Options: nosniff\r\n",
                std::string(text) + "\n");
}

std::string ServerRefusal(unsigned status, std::string_view reason) {
  // The body repeats the status line's words: 400 with "Bad Request" gives "400 Bad Request" and a
  // newline.
  return Closing(Failure(status, reason, std::to_string(status) + " " + std::string(reason)));
}

std::string Accepted() {
  // Unlike the refusals, which go through Failure, the endpoint's 200 answers carry no
  // X-Content-Type-Options.
  return Answer(200, "OK", kEndpointHeaders + TypeField("application/json"), kAcceptedBody);
}

std::string Preflight() {
  return Answer(200, "OK", kEndpointHeaders + TypeField("application/json"), "");
}

std::string EndpointRefusal(unsigned status, std::string_view reason, std::string_view text) {
  return Failure(status, reason, text, kEndpointHeaders);
}

std::string InvalidJson() { return EndpointRefusal(400, "Bad Request", "Invalid json input"); }

// The endpoint answers a wrong method with 400, not 405, so only the text tells it from
// InvalidJson.
std::string MethodNotAllowed() { return EndpointRefusal(400, "Bad Request", "Method not allowed"); }

std::string BodyTooLarge() {
  return EndpointRefusal(413, "Content Too Large", "Request body too large");
}

std::string MaskDate(std::string_view answer) {
  static const std::regex kDate(
      "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "GMT\r\n");
  // Any strong entity-tag (RFC 9110 8.8.3): what a tag is made of is the server's choice.
  static const std::regex kEtag("\r\nEtag: \"[\\x21\\x23-\\x7e]*\"\r\n");
  // A field that does not fit its pattern is left as it was, so the comparison with the masked
  // text fails and shows it. Each replacement puts back the CRLFs it matched, which lets the
  // second pass find an Etag right next to the Date.
  return std::regex_replace(std::regex_replace(std::string(answer), kDate, "\r\nDate: <date>\r\n"),
                            kEtag, "\r\nEtag: <etag>\r\n");
}

std::string Closing(std::string_view answer) {
  return WithLastField(answer, "Connection: close\r\n");
}

std::string KeepingAlive(std::string_view answer) {
  return WithLastField(answer, "Connection: keep-alive\r\n");
}

std::string HeadOnly(std::string_view answer) {
  // The + 4 keeps the blank line. Content-Length stays that of the body cut off, as a HEAD answer
  // reports it.
  return std::string(answer.substr(0, answer.find("\r\n\r\n") + 4));
}

}  // namespace testing_support
