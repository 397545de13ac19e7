#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/async/awaitable.hpp"
#include "http/response/response_writer.hpp"
#include "http/server/loop_connections.hpp"

namespace http {

// Writes to a non-blocking socket straight away and waits only when the socket is full, so a
// response that fits the socket buffer costs one system call and no wait.

// How a send waits for a full socket: for at most `limit`, through the connection's
// deadline, and not at all once the connection has timed out.
struct WritableWait {
  LoopConnections::Member& deadline;
  std::chrono::milliseconds limit;
  const bool& timed_out;
};

// Sends `gathered`, then `head`, then `body` (any may be empty) with sendmsg(2), and empties
// `gathered`; `more` tells the kernel that more bytes follow at once (MSG_MORE). False when
// the peer is gone or the wait failed.
Awaitable<bool> SendBytes(TcpSocket& socket, std::string& gathered, std::string_view head,
                          std::string_view body, bool more, WritableWait wait);

// Appends `head` then `body` to `gathered`, to go out with the answers that follow, when
// they fit within kMaxGatheredBytes; false, and nothing appended, when they do not.
bool Gather(std::string& gathered, std::string_view head, std::string_view body);

// Sends `gathered`, then `head`, then `body` with one sendmsg(2) and no wait. What the socket
// does not take is left in `gathered` for SendBytes. False when the peer is gone.
bool SendWithoutWaiting(TcpSocket& socket, std::string& gathered, std::string_view head,
                        std::string_view body);

// Sends `gathered`, then `length` bytes of the open file `fd` from `offset`. A file body of
// at most kMaxReadFileBytes is read into `gathered` and stays there when `hold` is set (more
// answers follow at once); a larger one goes with sendfile(2), in slices of kSendSlice
// with a turn for the loop's other connections between them. False when the peer is gone,
// the wait failed, or the file came up short.
Awaitable<bool> SendFileBytes(TcpSocket& socket, std::string& gathered, int fd,
                              std::uint64_t offset, std::uint64_t length, bool hold,
                              WritableWait wait);

// Sends `answer` after what is gathered: its head with the first of its body, bytes in memory
// and file ranges each as above. With `hold` (more answers follow at once) what fits stays
// gathered. False when the peer is gone, the wait failed, or a file came up short.
Awaitable<bool> SendAnswer(TcpSocket& socket, std::string& gathered, const Answer& answer,
                           bool hold, WritableWait wait);

}  // namespace http
