#pragma once
#include <string>
#include <string_view>

#include "http/files/file_version.hpp"
#include "http/files/unique_fd.hpp"

namespace http {

// What every answer with one version of a file shares, formatted once for the version
// (version_fields.hpp), as a static server keeps such strings on its cache entry.
struct VersionFields {
  std::string last_modified;  // the version's modification time as an HTTP date
  std::string entity_tag;     // of the file's own bytes (identity coding), quoted
  // An encoded form of this version is made on demand (compression.hpp's EncodedOnDemand),
  // so every answer for it varies by Accept-Encoding.
  bool encoded_on_demand = false;
  // The fields a 200 and a 304 with the file's own bytes share, as they go on the wire.
  std::string shared;
  // The Content-Type field of a 200 with the file's bytes, as it goes on the wire.
  std::string content_type;
};

// One version of a regular file, open, with what answering it needs decided once. Shared
// between the open-file cache and the responses that send it: a response keeps it, its
// descriptor and its bytes alive after the cache has let it go.
struct OpenFile {
  UniqueFd fd;
  FileVersion version;
  std::string_view type;   // the Content-Type, by the name's extension, else sniffed
  bool has_bytes = false;  // `bytes` holds the whole file (a small, settled one)
  std::string bytes;
  VersionFields fields;
  // Made from a version that may still be changing (see Settled): its bytes are not kept,
  // and it is made anew once the version has settled.
  bool provisional = false;
};

}  // namespace http
