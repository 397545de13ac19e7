#include "http/server/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "http/async/awaitable.hpp"
#include "http/logging/log.hpp"
#include "http/server/connection.hpp"
#include "http/server/read_readiness.hpp"
#include "http/server/socket_receive.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono::milliseconds;

std::string ErrnoText(int error) { return std::strerror(error); }

// Errors after which accepting can never succeed again on this socket.
bool IsPermanentAcceptError(int error) {
  return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT ||
         error == EOPNOTSUPP;
}

// Errors of one connection that failed before it was accepted (accept(2) passes the
// network's errors on): the next one may succeed at once.
bool IsConnectionError(int error) {
  return error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN ||
         error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH ||
         error == ENETUNREACH || error == EPERM;
}

// Each loop's thread is named "loop N", for ps, top and the tests that count loops.
void NameThisThread(std::size_t loop) {
  const std::string name = "loop " + std::to_string(loop);
  ::pthread_setname_np(::pthread_self(), name.c_str());
}

// A connection that runs out of memory (or meets any other exception outside its handler)
// ends; its socket closes as its frame unwinds. The loop and its other connections go on.
void EndConnection(std::exception_ptr) {}

// Accepts with accept4(2), so a new connection costs no separate switch to non-blocking;
// `listener` holds the loop's listening descriptor and is used only to wait for it.
Awaitable<void> AcceptLoop(TcpSocket& listener, tcp protocol, Connection::Loop& loop,
                           LoopConnections& connections, Server& server) {
  milliseconds pause{0};
  SteadyTimer timer(listener.get_executor());
  for (;;) {
    if (!listener.is_open()) co_return;  // draining
    int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      pause = milliseconds{0};
      TcpSocket socket(listener.get_executor());
      boost::system::error_code ec;
      socket.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      AdoptAccepted(socket);
      try {
        asio::co_spawn(listener.get_executor(),
                       Connection::Serve(std::move(socket), loop, connections), EndConnection);
      } catch (const std::bad_alloc&) {
        // No memory for the connection's frame: it is closed, the next may find some.
      }
      continue;
    }
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      NoteEmptyRead(listener);
      if (!co_await WaitReadable{listener}) co_return;  // closed: draining
      continue;
    }
    if (IsConnectionError(error)) continue;
    if (IsPermanentAcceptError(error)) {
      server.Stop("accept: " + ErrnoText(error));
      co_return;
    }
    // Out of descriptors or memory: connections wait in the backlog until some close.
    pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
    LogLine("accept error: " + ErrnoText(error) + "; retrying in " + std::to_string(pause.count()) +
            "ms");
    timer.expires_after(pause);
    co_await timer.async_wait(asio::as_tuple(kUseAwaitable));
  }
}

bool ParseAddress(std::string_view address, std::string& host, std::uint16_t& port) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = address.substr(0, colon);
  const std::optional<std::uint16_t> number =
      ParseDecimal<std::uint16_t>(address.substr(colon + 1));
  if (number) port = *number;
  return number.has_value();
}

// An address as bind(2) takes it. `dual_stack` lets an IPv6 socket take IPv4 connections too.
struct BindAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool dual_stack = false;
};

BindAddress Ipv4Address(in_addr host, std::uint16_t port) {
  BindAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  v4->sin_addr = host;
  address.length = sizeof *v4;
  return address;
}

BindAddress Ipv6Address(in6_addr host, std::uint16_t port, bool dual_stack) {
  BindAddress address;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  v6->sin6_addr = host;
  address.length = sizeof *v6;
  address.dual_stack = dual_stack;
  return address;
}

// A socket bound to `address`, or -1 with `error` set.
int BindTo(const BindAddress& address, int& error) {
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int on = 1;
  int off = 0;
  if (address.dual_stack) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted sockets inherit it on Linux: no setsockopt(2) per connection.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SetReceiveTimes(fd, true);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    return fd;
  }
  error = errno;
  ::close(fd);
  return -1;
}

// A socket bound to every interface: one dual-stack IPv6 socket, or IPv4 alone where the
// machine has no IPv6.
int BindAnyAddress(std::uint16_t port, int& error) {
  int fd = BindTo(Ipv6Address(in6addr_any, port, true), error);
  if (fd >= 0 || (error != EAFNOSUPPORT && error != EADDRNOTAVAIL)) return fd;
  return BindTo(Ipv4Address(in_addr{htonl(INADDR_ANY)}, port), error);
}

// A socket bound to a numeric IPv4 or IPv6 host.
int BindHost(const std::string& host, std::uint16_t port, int& error) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return BindTo(Ipv4Address(v4, port), error);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return BindTo(Ipv6Address(v6, port, false), error);
  }
  error = EINVAL;
  return -1;
}

}  // namespace

Server::~Server() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string Server::Listen() {
  // sendfile(2) has no MSG_NOSIGNAL: a peer that goes away mid-file must end that response,
  // not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string host;
  std::uint16_t port = 0;
  if (!ParseAddress(address_, host, port)) return "listen on " + address_ + ": invalid address";
  int error = 0;
  int fd = host.empty() ? BindAnyAddress(port, error) : BindHost(host, port, error);
  if (fd < 0) return "listen on " + address_ + ": " + ErrnoText(error);
  if (::listen(fd, SOMAXCONN) != 0) {
    error = errno;
    ::close(fd);
    return "listen on " + address_ + ": " + ErrnoText(error);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  listen_fd_ = fd;
  if (services_.empty()) return "listen on " + address_ + ": no event loop to serve it";
  try {
    return MakeLoops(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4());
  } catch (const std::exception& error) {
    // Asio reports a loop it cannot make (no descriptor for its epoll or eventfd, no memory)
    // by exception.
    return "listen: " + std::string(error.what());
  }
}

// Everything a loop holds is made before any loop runs, so Drain and Stop, allowed from
// any thread once Listen has succeeded, never meet a loop still being set up.
std::string Server::MakeLoops(tcp protocol) {
  for (LoopService& service : services_) {
    // Each loop runs on one thread and its sockets are used only there, so Asio may drop the
    // per-socket locking (and read_readiness.cpp relies on that); stopping a loop from
    // another thread stays safe.
    loops_.push_back(std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
    loop_connections_.push_back(std::make_unique<LoopConnections>(std::move(service.chores)));
    connection_loops_.push_back(std::make_unique<Connection::Loop>(*service.router, limits_));
    asio::io_context& loop = *loops_.back();
    int fd = ::fcntl(listen_fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return "listen: " + ErrnoText(errno);
    boost::system::error_code ec;
    auto listener = std::make_unique<TcpSocket>(loop);
    listener->assign(protocol, fd, ec);
    if (!ec) listener->native_non_blocking(true, ec);
    if (ec) return "listen: " + ec.message();
    LoopConnections& connections = *loop_connections_.back();
    asio::co_spawn(loop, connections.Run(), asio::detached);
    asio::co_spawn(loop,
                   AcceptLoop(*listener, protocol, *connection_loops_.back(), connections, *this),
                   asio::detached);
    listeners_.push_back(std::move(listener));
  }
  return {};
}

void Server::Stop(std::string reason) {
  std::call_once(stop_once_, [&] {
    stop_reason_ = std::move(reason);
    for (auto& loop : loops_) loop->stop();
  });
}

void Server::Drain() {
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    asio::post(*loops_[i], [this, i] {
      // The first loop also closes the original descriptor; the socket stops listening once
      // every loop has closed its own.
      if (i == 0 && listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
      }
      boost::system::error_code ignored;
      if (i < listeners_.size()) listeners_[i]->close(ignored);
      loop_connections_[i]->Drain();
    });
  }
}

std::string Server::Serve() {
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 1; i < loops_.size(); ++i) {
      threads.emplace_back([&loop = *loops_[i], i] {
        NameThisThread(i);
        loop.run();
      });
    }
  } catch (const std::exception& error) {
    // No thread for a loop (a process or memory limit): the loops already running stop.
    Stop("start event loops: " + std::string(error.what()));
  }
  NameThisThread(0);
  loops_[0]->run();
  for (auto& thread : threads) thread.join();
  return stop_reason_;
}

std::string Server::ListenAndServe() {
  std::string error = Listen();
  return error.empty() ? Serve() : error;
}

}  // namespace http
