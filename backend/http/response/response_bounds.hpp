#pragma once
#include <cstddef>

namespace http {

// A body of at most this many bytes is copied to go out with its head in one system call
// (the file service keeps such files in memory; the connection reads a file body that small
// into its gathered answers); a larger one goes from its file with sendfile(2), without a
// copy. Measured on loopback, the copy costs less server CPU per request than the second
// system call up to about 60 KB, and neither wins at 150 KB.
inline constexpr std::size_t kMaxCopiedBodyBytes = 64 * 1024;

}  // namespace http
