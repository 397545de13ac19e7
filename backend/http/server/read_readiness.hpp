#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <tuple>

namespace http {

// Saves the recv(2) that Asio tries before it waits for a socket to become readable. On a
// keep-alive connection that attempt fails with EAGAIN after almost every response: the
// client sends its next request only once it has the answer. Both functions must be called
// on the thread of the socket's loop.

// Once per connection, before its first read: has epoll report the peer's shutdown
// (EPOLLRDHUP), which NoteShortRead needs to tell "nothing left" from "nothing left but the
// end of the stream".
void TrackPeerShutdown(boost::asio::ip::tcp::socket& socket);

// After a read that returned fewer bytes than it asked for: the receive queue is empty, so
// the next read waits for epoll's next event instead of trying recv(2) first.
void NoteShortRead(boost::asio::ip::tcp::socket& socket);

// After a recv(2) of our own that failed with EAGAIN: wait for epoll's next event.
void NoteEmptyRead(boost::asio::ip::tcp::socket& socket);

// Completes when the socket may have bytes to read: at once unless the socket is known to be
// drained, else on epoll's next event for it. Unlike a read, it ties up no buffer while it
// waits, and unlike Asio's own wait it re-arms nothing in epoll (no system call at all).
// Fails with operation_aborted when the socket is cancelled or closed.
boost::asio::awaitable<std::tuple<boost::system::error_code>> WaitReadable(
    boost::asio::ip::tcp::socket& socket);

}  // namespace http
