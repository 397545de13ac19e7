#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace http {

// Receiving with the kernel's receive time of the bytes read. A request's receive time bounds
// what its client can have done before sending it: a file changed before the request was sent
// changed before that time. The file service uses it to let requests that arrived before a
// stat of their path share that stat (open_file_cache.hpp).

// Has the kernel stamp what `listening_fd` and the sockets accepted from it receive
// (SO_TIMESTAMPNS; accepted sockets inherit it, so no system call per connection).
void StampReceivedBytes(int listening_fd);

// recv(2) on a non-blocking socket, retried on EINTR, through recvmsg(2) to read the stamp:
// `received` becomes the receive time of the last segment the read took from, or the epoch
// when the kernel gave none (stamping was not on when the bytes came).
ssize_t ReceiveStamped(int fd, void* data, std::size_t size,
                       std::chrono::system_clock::time_point& received);

}  // namespace http
