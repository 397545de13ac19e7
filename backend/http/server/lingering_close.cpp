#include "http/server/lingering_close.hpp"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

#include "http/async/awaitable.hpp"
#include "http/server/read_readiness.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Counted for the whole process: a connection's frame may be destroyed on another thread
// than its loop's when the server stops.
std::atomic<std::size_t> lingering{0};

// Reads and drops what has arrived, up to kDiscardPerWake. False once the client has closed
// (or reset) its side.
bool DiscardArrived(TcpSocket& socket) {
  // On the stack: a lingering connection holds no buffer while it waits.
  std::array<char, kDiscardBufferBytes> scratch;
  for (std::size_t total = 0; total < kDiscardPerWake;) {
    ssize_t n = ::recv(socket.native_handle(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    NoteEmptyRead(socket);
    return true;
  }
  return true;
}

}  // namespace

Awaitable<void> LingeringClose(TcpSocket& socket, const TimeLimits& limits) {
  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_send, ignored);
  if (lingering.fetch_add(1, std::memory_order_relaxed) >= kMaxLingering) {
    lingering.fetch_sub(1, std::memory_order_relaxed);
    co_return;
  }
  struct Leave {
    ~Leave() { lingering.fetch_sub(1, std::memory_order_relaxed); }
  } leave;
  const Clock::time_point end = Clock::now() + limits.linger_total;
  SteadyTimer timer(socket.get_executor());
  while (DiscardArrived(socket)) {
    Clock::time_point now = Clock::now();
    if (now >= end) co_return;
    timer.expires_at(std::min(end, now + limits.linger_wait));
    auto woken = co_await (CancellableWaitReadable{socket}(kUseAwaitable) ||
                           timer.async_wait(asio::as_tuple(kUseAwaitable)));
    if (woken.index() != 0 || !std::get<0>(woken)) co_return;
  }
}

}  // namespace http
