#include "http/server/socket_send.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "http/async/awaitable.hpp"
#include "http/server/limits.hpp"

namespace http {
namespace {

namespace asio = boost::asio;

// Waits until the socket takes more bytes, within the wait's limit; the limit guards the wait
// only, a transfer that goes on without waiting has none.
Awaitable<bool> WaitWritable(TcpSocket& socket, WritableWait wait) {
  if (wait.timed_out) co_return false;
  wait.deadline.ExpireAfter(wait.limit);
  auto [ec] =
      co_await socket.async_wait(asio::socket_base::wait_write, asio::as_tuple(kUseAwaitable));
  // Disarms the deadline set for this wait, so it cannot expire during later work that does not
  // wait.
  wait.deadline.NeverExpire();
  // `timed_out` is a reference that can change while the coroutine is suspended, so it is read
  // again here.
  co_return !ec && !wait.timed_out;
}

// Reads `length` bytes of `fd` from `offset` onto the end of `out`; false when the file
// came up short or could not be read.
bool AppendFileBytes(std::string& out, int fd, std::uint64_t offset, std::uint64_t length) {
  std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + start + done, static_cast<std::size_t>(length) - done,
                        static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      // Cuts `out` back to its old size, so no partial or zero-filled file bytes remain behind the
      // earlier content.
      out.resize(start);
      return false;
    }
  }
  return true;
}

// The pieces of one send, as sendmsg(2) takes them: those before `first` have gone out.
struct SendParts {
  SendParts(std::string_view gathered, std::string_view head, std::string_view body)
      : parts{{{const_cast<char*>(gathered.data()), gathered.size()},
               {const_cast<char*>(head.data()), head.size()},
               {const_cast<char*>(body.data()), body.size()}}} {
    // Steps over leading empty parts, so a send with nothing in it is done() at once and makes no
    // system call.
    SkipSent(0);
  }
  bool done() const { return first == parts.size(); }

  // One send(2) or sendmsg(2) of what is left; false when the socket took nothing (errno
  // says why). A single piece, as most answers' last bytes are, goes by send(2): the kernel
  // then copies in no message header and no list of pieces.
  bool SendSome(int fd, int flags) {
    std::size_t last = parts.size();
    while (last > first && parts[last - 1].iov_len == 0) --last;
    ssize_t sent = 0;
    if (last - first == 1) {
      sent = ::send(fd, parts[first].iov_base, parts[first].iov_len, flags);
    } else {
      msghdr message{};
      message.msg_iov = &parts[first];
      message.msg_iovlen = last - first;
      sent = ::sendmsg(fd, &message, flags);
    }
    if (sent < 0) return false;
    SkipSent(static_cast<std::size_t>(sent));
    return true;
  }

  std::array<iovec, 3> parts;
  std::size_t first = 0;

 private:
  void SkipSent(std::size_t sent) {
    // The `>=` also passes empty parts. With sizes 10, 0 and 50 and 30 bytes sent, the first two
    // are skipped and the third advances by 20, leaving 30.
    while (first < parts.size() && sent >= parts[first].iov_len) {
      sent -= parts[first].iov_len;
      ++first;
    }
    if (first < parts.size()) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + sent;
      parts[first].iov_len -= sent;
    }
  }
};

}  // namespace

bool Gather(std::string& gathered, std::string_view head, std::string_view body) {
  if (gathered.size() + head.size() + body.size() > kMaxGatheredBytes) return false;
  gathered.append(head).append(body);
  return true;
}

bool SendWithoutWaiting(TcpSocket& socket, std::string& gathered, std::string_view head,
                        std::string_view body) {
  SendParts send(gathered, head, body);
  while (!send.done()) {
    if (send.SendSome(socket.native_handle(), MSG_NOSIGNAL)) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    std::string rest;  // the socket is full: the rest waits for SendBytes
    // The leftovers are copied into a separate string because the first part may still point into
    // `gathered`; the copy also frees the caller from keeping `head` and `body` alive.
    for (std::size_t i = send.first; i < send.parts.size(); ++i) {
      rest.append(static_cast<const char*>(send.parts[i].iov_base), send.parts[i].iov_len);
    }
    gathered = std::move(rest);
    return true;
  }
  gathered.clear();
  return true;
}

Awaitable<bool> SendBytes(TcpSocket& socket, std::string& gathered, std::string_view head,
                          std::string_view body, bool more, WritableWait wait) {
  SendParts send(gathered, head, body);
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE, which would end the
  // process by default.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  bool sent_all = true;
  while (!send.done()) {
    if (send.SendSome(socket.native_handle(), flags) || errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !co_await WaitWritable(socket, wait)) {
      sent_all = false;
      break;
    }
  }
  // Comes after the loop because the parts point into this buffer. It is emptied on failure too,
  // so unsent bytes are dropped.
  gathered.clear();
  co_return sent_all;
}

Awaitable<bool> SendFileBytes(TcpSocket& socket, std::string& gathered, int fd,
                              std::uint64_t offset, std::uint64_t length, bool hold,
                              WritableWait wait) {
  if (length <= kMaxReadFileBytes) {
    if (gathered.size() + length > kMaxGatheredBytes &&
        !co_await SendBytes(socket, gathered, {}, {}, true, wait)) {
      co_return false;
    }
    if (!AppendFileBytes(gathered, fd, offset, length)) co_return false;
    if (hold) co_return true;
    co_return co_await SendBytes(socket, gathered, {}, {}, false, wait);
  }
  if (!gathered.empty() && !co_await SendBytes(socket, gathered, {}, {}, true, wait)) {
    co_return false;
  }
  auto position = static_cast<off_t>(offset);
  std::size_t since_yield = 0;
  while (length != 0) {
    ssize_t sent =
        ::sendfile(socket.native_handle(), fd, &position,
                   static_cast<std::size_t>(std::min<std::uint64_t>(length, kSendSlice)));
    if (sent > 0) {
      length -= static_cast<std::uint64_t>(sent);
      since_yield += static_cast<std::size_t>(sent);
      if (since_yield >= kSendSlice && length != 0) {
        since_yield = 0;
        co_await asio::post(socket.get_executor(), kUseAwaitable);
      }
      continue;
    }
    if (sent == 0) co_return false;  // the file shrank under us
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    if (!co_await WaitWritable(socket, wait)) co_return false;
  }
  co_return true;
}

namespace {

// Sends `head` then `bytes` after what is gathered, or keeps them gathered when `gather` and
// they fit; `more` corks the last of them (MSG_MORE) for bytes that follow at once. Large bytes
// go in slices of kSendSlice, each followed by a turn for the loop's other connections, as a
// file's do.
Awaitable<bool> SendInSlices(TcpSocket& socket, std::string& gathered, std::string_view head,
                             std::string_view bytes, bool gather, bool more, WritableWait wait) {
  if (gather && Gather(gathered, head, bytes)) co_return true;
  do {
    const std::string_view slice = bytes.substr(0, kSendSlice);
    bytes.remove_prefix(slice.size());
    if (!co_await SendBytes(socket, gathered, head, slice, more || !bytes.empty(), wait)) {
      co_return false;
    }
    head = {};
    if (!bytes.empty()) co_await asio::post(socket.get_executor(), kUseAwaitable);
  } while (!bytes.empty());
  co_return true;
}

}  // namespace

Awaitable<bool> SendAnswer(TcpSocket& socket, std::string& gathered, const Answer& answer,
                           bool hold, WritableWait wait) {
  if (answer.body.empty()) {
    co_return co_await SendInSlices(socket, gathered, answer.head, {}, hold, false, wait);
  }
  std::string_view head = answer.head;
  for (std::size_t i = 0; i < answer.body.size(); ++i) {
    const BodyPiece& piece = answer.body[i];
    // Pieces after this one follow at once: this one is gathered with them, or corked.
    const bool more = i + 1 < answer.body.size();
    bool sent = false;
    if (piece.from_file()) {
      gathered.append(head);  // goes out with the file's first bytes
      sent = co_await SendFileBytes(socket, gathered, piece.fd, piece.offset, piece.length,
                                    hold || more, wait);
    } else {
      sent = co_await SendInSlices(socket, gathered, head, piece.bytes, hold || more, more, wait);
    }
    if (!sent) co_return false;
    head = {};
  }
  co_return true;
}

}  // namespace http
