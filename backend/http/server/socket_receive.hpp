#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace http {

// Receiving with the kernel's receive time of the bytes read. A request's receive time bounds
// what its client can have done before sending it: a file changed before the request was sent
// changed before that time. The file service uses it to let requests that arrived before a
// stat of their path share that stat (open_file_cache.hpp).

// Has the kernel stamp what `fd` receives (SO_TIMESTAMPNS), or stop. Sockets accepted from a
// listening socket inherit it, so the listening socket's setting costs no system call per
// connection.
void SetReceiveTimes(int fd, bool on);

// recv(2) on a non-blocking socket, retried on EINTR. With `with_time`, through recvmsg(2)
// to read the stamp: `received` becomes the receive time of the last segment the read took
// from; it is the epoch without `with_time` or when the kernel gave none (stamping was not
// on yet when the bytes came).
ssize_t Receive(int fd, void* data, std::size_t size, bool with_time,
                std::chrono::system_clock::time_point& received);

}  // namespace http
