#pragma once
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/files/compressed_cache.hpp"
#include "http/files/content_coding.hpp"
#include "http/files/unique_fd.hpp"

namespace http {

// One version of a regular file, open, with what answering it needs decided once. Shared
// between the cache and the responses that send it: a response keeps it, its descriptor
// and its bytes alive after the cache has let it go.
struct OpenFile {
  UniqueFd fd;
  FileVersion version;
  std::string_view type;      // the Content-Type, by the name's extension, else sniffed
  std::string last_modified;  // version.modified as an HTTP date
  bool has_bytes = false;     // `bytes` holds the whole file (a small, settled one)
  std::string bytes;
  std::string entity_tag;  // of the file's own bytes (identity coding), quoted
  // The tag of each coding's form made by the server (content_tag.hpp), the identity tag
  // for identity; known before any form is made, so that a 304 needs none.
  std::array<std::string, kContentCodings> form_tags;
  // When the file is a precompressed sibling ("app.js.br"), its tag as the encoded form of
  // the file beside it: its own tag and the coding; empty otherwise.
  std::string sibling_tag;
  // The name carries a build tool's content hash and the type is not HTML (fingerprint.hpp):
  // its final answers may be kept for a year.
  bool fingerprinted = false;
  // The codings whose precompressed sibling lay beside the file, usable, when the entry was
  // made; looked for again when the directory's modification time (`directory_modified`)
  // moves, by the sweep (OpenFileCache::Sweep).
  CodingSet siblings = 0;
  timespec directory_modified{};
  // An encoded form of this version is made on demand (EncodedOnDemand), so every answer for
  // it varies by Accept-Encoding.
  bool encoded_on_demand = false;
  // The fields a whole answer with the file's own bytes carries, as they go on the wire
  // (cache_fields.hpp); a 304 sends those before `content_type_field` only.
  std::string answer_fields;
  std::size_t content_type_field = 0;
  // Made from a version that may still be changing (see Rested): its bytes and tag are not
  // kept, and it is made anew once the version has rested, at `rested_at`.
  bool provisional = false;
  std::chrono::steady_clock::time_point rested_at;
};

// The regular files one event loop serves, kept open between requests.
//
// Every request looks its file up with one stat(2) of the path, and an entry answers only
// when that stat shows the very version it was opened at (device, inode, size, modification
// and status-change times to the nanosecond): a file edited in place, replaced by a rename,
// deleted or turned into something else is seen on the next request, while an unchanged one
// costs no open, fstat or close. A stat that fails drops the entry, and so does the sweep
// each loop runs every kOpenFileSweepPeriod for entries no request names again, so a deleted
// or replaced file's space is not held.
//
// Per event loop, without a lock: each loop is one thread, and its requests, and the
// responses that hold entries, run on that thread only. A loop's connections share its
// entries; a file that several loops serve is opened once by each.
//
// Bounds (http/server/limits.hpp): at most kOpenFilesPerLoop entries, so as many
// descriptors, and kKeptFileBytesPerLoop bytes of small files, the least recently used
// entries going first. Entries still held by responses are outside the bound until those
// end.
class OpenFileCache {
 public:
  using Clock = timespec (*)();  // CLOCK_REALTIME by default; tests move it.

  OpenFileCache(std::size_t max_entries, std::size_t max_bytes, std::size_t max_file_bytes,
                Clock clock);
  OpenFileCache(const OpenFileCache&) = delete;
  OpenFileCache& operator=(const OpenFileCache&) = delete;

  // Stats `name` into `info`. Returns 0 and, when it is a regular file, its entry in `file`
  // (opened and made if the cache had none for this version); for anything else `file` is
  // left null. Otherwise returns the errno value of the failed stat or open. A file of at
  // most `max_file_bytes` is read whole when its entry is made, once its version has settled.
  int Open(const std::string& name, struct stat& info, std::shared_ptr<const OpenFile>& file);

  // Drops the entries whose name no longer stats as their version (deleted, replaced,
  // changed) or whose directory has changed since their siblings were looked for.
  void Sweep();

  std::size_t Entries() const { return index_.size(); }
  std::size_t HeldBytes() const { return held_bytes_; }

  // The calling event loop's own cache, with the bounds of limits.hpp.
  static OpenFileCache& ForThisLoop();
  // Sweeps the calling loop's cache: the loop chore (loop_chores.hpp) the file service adds.
  static void SweepThisLoop();

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<OpenFile> file;
  };
  using Order = std::list<Entry>;  // most recently used first

  int Make(const std::string& name, struct stat& info, std::shared_ptr<OpenFile>& made);
  static bool Stale(const Entry& entry);
  void Drop(Order::iterator entry);
  void EvictFor(std::size_t bytes);

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  const std::size_t max_file_bytes_;
  const Clock clock_;
  Order order_;
  std::unordered_map<std::string_view, Order::iterator> index_;  // names point into order_
  std::size_t held_bytes_ = 0;
};

}  // namespace http
