#pragma once
#include <cstddef>
#include <string>

#include "http/files/answer/shared_listings.hpp"
#include "http/files/coding/compressed_cache.hpp"
#include "http/files/coding/file_encoder.hpp"
#include "http/files/file_bounds.hpp"
#include "http/files/open/open_file_cache.hpp"
#include "http/files/version/version_memo.hpp"

namespace http {

// The file service's memory and descriptor bounds that depend on the box it runs in; the
// defaults are those of file_bounds.hpp, the server's start sizes them (docs/http.md).
struct FileSizes {
  std::size_t open_files_per_loop = kOpenFilesPerLoop;
  std::size_t kept_bytes_per_loop = kKeptFileBytesPerLoop;
  std::size_t encoded_cache_bytes = kEncodedCacheBytes;
  std::size_t queued_encodings = kMaxQueuedEncodings;
};

// What the file service of every event loop shares: the file versions the process remembers,
// the encoded forms, and the encoder that makes them. Made once by whoever runs the loops and
// outliving them.
struct SharedFiles {
  SharedFiles(VersionMemo& versions, const FileSizes& sizes)
      : versions(versions),
        encoded(sizes.encoded_cache_bytes),
        encoder(encoded, sizes.queued_encodings, kEncoderThreads) {}

  VersionMemo& versions;
  CompressedCache encoded;
  BackgroundEncoder encoder;
};

// What one event loop's file service owns: its open files, the listings its requests share,
// and the buffer a request's file name (and its siblings' names) is built in (a warm loop
// builds it without allocating; nothing is awaited while it is in use). Used on that loop's
// thread only.
struct LoopFiles {
  LoopFiles(SharedFiles& shared, const FileSizes& sizes)
      : shared(shared),
        open_files(shared.versions, sizes.open_files_per_loop, sizes.kept_bytes_per_loop,
                   kMaxKeptFileBytes, RealtimeNow) {}

  SharedFiles& shared;
  OpenFileCache open_files;
  SharedListings listings;
  std::string file_name;
};

}  // namespace http
