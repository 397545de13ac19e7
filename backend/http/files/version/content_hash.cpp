#include "http/files/version/content_hash.hpp"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>

#include "http/files/version/file_version.hpp"

namespace http {
namespace {

// Large enough that the read calls cost little beside the hashing, small enough to stay in
// the CPU's second-level cache while it is hashed.
constexpr std::size_t kReadBlock = 128 * 1024;

struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

ssize_t ReadAt(int fd, char* into, std::size_t length, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, into, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

ContentHash Canonical(XXH128_hash_t value) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, value);
  ContentHash hash{};
  std::copy(std::begin(canonical.digest), std::end(canonical.digest), hash.begin());
  return hash;
}

}  // namespace

bool HashFileBytes(int fd, std::uint64_t size, ContentHash& hash) {
  // The call's own: a version is hashed once for the process, off the event loops, so one
  // allocation per hash costs nothing beside reading the file; a small file's is as small.
  const auto block = std::make_unique_for_overwrite<char[]>(
      static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, size)));
  std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  if (state == nullptr || XXH3_128bits_reset(state.get()) != XXH_OK) return false;
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, size - done));
    const ssize_t got = ReadAt(fd, block.get(), want, done);
    if (got <= 0) return false;
    XXH3_128bits_update(state.get(), block.get(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  if (!EndsAt(fd, size)) return false;
  hash = Canonical(XXH3_128bits_digest(state.get()));
  return true;
}

ContentHash HashBytes(const void* data, std::size_t size) {
  return Canonical(XXH3_128bits(data, size));
}

}  // namespace http
