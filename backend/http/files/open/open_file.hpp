#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/files/answer_fields.hpp"
#include "http/files/coding/content_coding.hpp"
#include "http/files/version/file_version.hpp"
#include "http/files/version/unique_fd.hpp"

namespace http {

// What every answer with one version of a file shares, formatted once for the version
// (version_values.hpp), as a static server keeps such strings on its cache entry.
struct VersionFields {
  std::string last_modified;  // the version's modification time as an HTTP date
  std::string entity_tag;     // of the file's own bytes (identity coding), quoted
  // The tag of each coding's form made by the server (content_tag.hpp), known before any
  // form is made, so that a 304 needs none; empty for identity, whose tag is `entity_tag`.
  std::array<std::string, kContentCodings> form_tags;
  // When the file is a precompressed sibling ("app.js.br"), its tag as the encoded form of
  // the file beside it: its own tag and the coding; empty otherwise.
  std::string sibling_tag;
  // The name carries a build tool's content hash (fingerprint.hpp): its final answers may be
  // kept for a year, unless it is HTML.
  bool fingerprinted = false;
  std::string_view cache_control;  // of its final answers (answer_fields.hpp)
  // An encoded form of this version is made on demand (compression.hpp's EncodedOnDemand),
  // so every answer for it varies by Accept-Encoding.
  bool encoded_on_demand = false;
  // Every answer varies by Accept-Encoding: encoded on demand, or a sibling lies beside it.
  bool varies_by_coding = false;
  // For the file's own bytes (identity) and, when the version is encoded on demand, for each
  // coding's form: the list of fields of its 200, written out once (answer_fields.hpp).
  // Empty for codings not made of this version.
  std::array<WrittenFields, kContentCodings> written;
};

// One version of a regular file, open, with what answering it needs decided once. Shared
// between the open-file cache and the responses that send it: a response keeps it, its
// descriptor and its bytes alive after the cache has let it go.
struct OpenFile {
  // Made in place and never moved: the lists in `fields` point into it.
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  UniqueFd fd;
  FileVersion version;
  std::string_view type;    // the Content-Type, by the name's extension, else sniffed
  bool bytes_kept = false;  // `bytes` holds the whole file (a small, settled one)
  std::string bytes;
  VersionFields fields;
  // The codings whose precompressed sibling lay beside the file, usable, when the entry was
  // made; looked for again, by the open-file sweep (OpenFileCache::Sweep), once the
  // directory's modification time moves from `directory_modified`.
  CodingSet siblings = 0;
  timespec directory_modified{};
  // Made from a version that may still be changing (see Rested): weakly tagged, its
  // answers no-cache, its bytes not kept; it is made anew once the version has rested, at the
  // latest SettleTimeOf(version) after the process first saw it (`first_seen`).
  bool provisional = false;
  std::chrono::steady_clock::time_point first_seen;

  // When the version will have rested at the latest: the epoch for one that has.
  std::chrono::steady_clock::time_point rested_at() const {
    return provisional ? first_seen + SettleTimeOf(version)
                       : std::chrono::steady_clock::time_point{};
  }
};

}  // namespace http
