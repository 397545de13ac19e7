#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/files/answer/preconditions.hpp"
#include "http/files/coding/content_coding.hpp"
#include "http/files/open/open_file.hpp"
#include "http/response/response_writer.hpp"

namespace http {

// What the file service answers with: a regular file (its own bytes, a precompressed sibling
// of it, or its encoded form held in memory), or the listing page of a directory. The
// conditional step judges its validators, the range step its size, and its bytes are written by
// WritePart: none of them needs to know which it is.
struct Representation {
  ResourceValidators validators;
  // Whether a Range header is honoured and "Accept-Ranges: bytes" announced: for files. A
  // listing is a page for people to read, answered whole.
  bool accepts_ranges = false;
  std::string_view type;   // the Content-Type, the original file's for every coding of it
  std::uint64_t size = 0;  // of the bytes sent
  // The Content-Encoding of the bytes sent, and whether another request for the same file
  // could get another coding (Vary: Accept-Encoding).
  ContentCoding coding = ContentCoding::kIdentity;
  bool varies_by_coding = false;
  // The file's own bytes, sent while a form the client would prefer is being made, or bytes
  // of a version that has not rested (OpenFile::provisional): no cache may keep this answer
  // as final (answer_fields.hpp's CacheControlOf).
  bool provisional = false;
  // The Cache-Control of its final answers (answer_fields.hpp's FinalCacheControl), decided
  // on the file asked for, whichever bytes are sent.
  std::string_view cache_control;
  // The bytes of a file or of its sibling, from the loop's open files, or
  std::shared_ptr<const OpenFile> file;
  // a listing page or a file's encoded form, shared with other requests
  std::shared_ptr<const std::string> held_bytes;
};

// Appends `length` bytes of `representation` from byte `first` to the answer's body: bytes
// in memory are shared with the answer, not copied; a file's are sent from its descriptor.
void WritePart(ResponseWriter& writer, const Representation& representation, std::uint64_t first,
               std::uint64_t length);

}  // namespace http
