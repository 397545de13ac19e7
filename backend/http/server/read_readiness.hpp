#pragma once
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>

#include "http/async/awaitable.hpp"
#include "http/memory/exact_allocator.hpp"

// How a connection waits for its next bytes. The build chooses one of two paths
// (HTTP_FAST_READ_PATH, set by the FAST_READ_PATH CMake option):
// - fast: read_readiness.cpp works on Asio's epoll reactor state of the one audited
//   Boost release. It saves the recv(2) that Asio tries before it waits for a socket to
//   become readable (on a keep-alive connection that attempt fails with EAGAIN after almost
//   every response: the client sends its next request only once it has the answer), and the
//   epoll_ctl(2) that Asio's public wait makes each time.
// - public: Asio's public socket wait; the Note functions have nothing to do.
// All of them must be called on the thread of the socket's loop.
#if HTTP_FAST_READ_PATH
#include <boost/asio/detail/reactive_wait_op.hpp>
#endif

namespace http {

#if HTTP_FAST_READ_PATH

// For a socket just made from accept4(SOCK_NONBLOCK) and assigned: records that it is
// non-blocking and no duplicate (so closing it needs no epoll_ctl(2) first), and has its first
// wait go to epoll, which reports bytes that came before the registration.
void AdoptAccepted(TcpSocket& socket);

// Once per connection that is kept open: has epoll report the peer's shutdown (EPOLLRDHUP),
// which NoteShortRead needs to tell "nothing left" from "nothing left but the end of the
// stream". Until then a short read leaves the next read to try recv(2) first.
void TrackPeerShutdown(TcpSocket& socket);

// After a read that returned fewer bytes than it asked for: unless the stream ended or urgent
// data cut the read short, the receive queue is empty, so the next read waits for epoll's
// next event instead of trying recv(2) first.
void NoteShortRead(TcpSocket& socket);

// After a recv(2) of our own that failed with EAGAIN: wait for epoll's next event.
void NoteEmptyRead(TcpSocket& socket);

// Queues a wait operation of Asio's on the socket's read side (see AsyncWaitReadable).
void StartReadWait(TcpSocket& socket, boost::asio::detail::reactor_op* operation);

// Calls `handler(error_code)` when the socket may have bytes to read: soon (through the loop)
// unless the socket is known to be drained, else on epoll's next event for it. Unlike a read,
// it ties up no buffer while it waits, and unlike Asio's own wait it re-arms nothing in epoll
// (no system call at all). The error is operation_aborted when the socket is cancelled or
// closed; a handler still waiting when the loop is destroyed is destroyed uncalled.
template <typename Handler>
void AsyncWaitReadable(TcpSocket& socket, Handler handler) {
  using Operation = boost::asio::detail::reactive_wait_op<Handler, LoopExecutor>;
  typename Operation::ptr p = {std::addressof(handler), Operation::ptr::allocate(handler), nullptr};
  p.p = new (p.v) Operation(boost::system::error_code(), handler, socket.get_executor());
  StartReadWait(socket, p.p);
  p.v = p.p = nullptr;
}

#else

inline void AdoptAccepted(TcpSocket& socket) {
  boost::system::error_code ignored;
  socket.native_non_blocking(true, ignored);
}
inline void TrackPeerShutdown(TcpSocket& /*socket*/) {}
inline void NoteShortRead(TcpSocket& /*socket*/) {}
inline void NoteEmptyRead(TcpSocket& /*socket*/) {}

// Calls `handler(error_code)` once the socket is readable (or has an error); the error is
// operation_aborted when the socket is cancelled or closed.
template <typename Handler>
void AsyncWaitReadable(TcpSocket& socket, Handler handler) {
  socket.async_wait(boost::asio::socket_base::wait_read, std::move(handler));
}

#endif

// `co_await WaitReadable{socket}` in a coroutine: true once the socket may have bytes to
// read, false when the wait was cancelled. As an asynchronous operation object rather than
// a use_awaitable call it costs the coroutine no extra frame, which matters because idle
// connections spend their lives in this wait. Idle waits end by socket.cancel(); a
// CancellableWaitReadable also ends on a cancellation signal (from an awaitable operator,
// say), by cancelling the socket's operations.
template <bool Cancellable>
struct BasicWaitReadable {
  TcpSocket& socket;

  template <boost::asio::completion_token_for<void(bool)> CompletionToken>
  auto operator()(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(bool)>(
        [&socket = socket](auto handler) {
          if constexpr (Cancellable) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
              slot.assign([&socket](boost::asio::cancellation_type) {
                boost::system::error_code ignored;
                socket.cancel(ignored);
              });
            }
          }
          AsyncWaitReadable(
              socket, boost::asio::bind_allocator(
                          ExactAllocator<void>(), [handler = std::move(handler)](
                                                      const boost::system::error_code& ec) mutable {
                            if constexpr (Cancellable) {
                              auto slot = boost::asio::get_associated_cancellation_slot(handler);
                              if (slot.is_connected()) slot.clear();
                            }
                            std::move(handler)(!ec);
                          }));
        },
        token);
  }
};
using WaitReadable = BasicWaitReadable<false>;
using CancellableWaitReadable = BasicWaitReadable<true>;

}  // namespace http
