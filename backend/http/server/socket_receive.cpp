/*
 * Reads a socket by plain recv, or by recvmsg with room for one ancillary timestamp, which is then
 * converted to a system_clock time.
 */
#include "http/server/socket_receive.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace http {
namespace {

std::chrono::system_clock::time_point StampOf(msghdr& message) {
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
       item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    // CMSG_DATA need not be aligned for a timespec, so the bytes are copied out instead of read
    // through a cast pointer.
    std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
  }
  return {};
}

}  // namespace

void SetReceiveTimes(int fd, bool on) {
  int value = on ? 1 : 0;
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &value, sizeof value);
}

ssize_t Receive(int fd, void* data, std::size_t size, bool with_time,
                std::chrono::system_clock::time_point& received) {
  // Cleared before either path, so a variable the caller reuses cannot keep an earlier read's
  // time.
  received = {};
  ssize_t n = 0;
  if (!with_time) {
    do {
      n = ::recv(fd, data, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  iovec piece{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  do {
    n = ::recvmsg(fd, &message, 0);
  } while (n < 0 && errno == EINTR);
  // After a failed call `control` may still be uninitialised while msg_controllen gives its full
  // size, so it is searched only when bytes arrived.
  if (n > 0) received = StampOf(message);
  return n;
}

}  // namespace http
