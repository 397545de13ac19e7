#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "http/files/answer/representation.hpp"
#include "http/request/request.hpp"
#include "http/response/header_map.hpp"

namespace http {

struct LoopFiles;

// The content-coding step of a file answer: which bytes of the file go out, by the request's
// Accept-Encoding (RFC 9110 12.5.3), and the entity-tag of those bytes.
//
// In this order:
//   1. A precompressed sibling beside the file ("name.br", "name.zst", "name.gz") of a coding
//      the client accepts: a regular file, readable, modified no earlier than the file. Any
//      other sibling (older, unreadable, a directory) is passed over as if absent; it never
//      fails the answer for the file itself. Which siblings exist is looked up once per file
//      version, with its open entry (siblings.hpp), so a file without any costs nothing.
//   2. The file's encoded form made by the background encoder (file_encoder.hpp), for a
//      compressible type between kMinEncodedFileBytes and kMaxEncodedFileBytes. While it is
//      not made yet, the answer is identity and provisional (Representation::provisional),
//      unless the request's If-None-Match names the form's tag: then that tag is the
//      validator, and the client is told its copy of the form is still good.
//   3. The file's own bytes.
// A GET with a Range header is always answered from the file's own bytes: a range of an
// encoded form would change with the encoder's level or library version, and the file's bytes
// are what resumed downloads and media players ask for.
//
// Sets `representation`'s coding, size and bytes (for a sibling: its descriptor; for an
// encoded form: the held bytes), whether the answer varies by Accept-Encoding (the file has or
// could have an encoded form, whatever this request gets), and the entity-tag. The file is
// `root` + the request's path + `index_name` (empty unless the path names its directory);
// `info` is its fstat. Siblings come from the loop's open files, encoded forms from the shared
// encoder, both reached through `files`.
void SelectCoding(LoopFiles& files, const Request& request, std::string_view root,
                  std::string_view index_name, const struct stat& info,
                  Representation& representation);

}  // namespace http
