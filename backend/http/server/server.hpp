#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/async/awaitable.hpp"
#include "http/routing/router.hpp"
#include "http/server/connection.hpp"
#include "http/server/limits.hpp"
#include "http/server/loop_chores.hpp"
#include "http/server/loop_connections.hpp"

namespace http {

// What one event loop serves: the routes of the connections it accepts, and its chores.
struct LoopService {
  const Router* router = nullptr;
  std::vector<LoopChore> chores;
};

// Listens on one TCP address and serves every connection on one of its event loops, one per
// LoopService it is given (each loop its own thread). All loops accept from the same
// listening socket, so the port is held by this process alone and a connection stays on the
// loop that accepted it.
class Server {
 public:
  // `address` is "host:port"; an empty host means every interface, IPv4 and IPv6.
  Server(std::string address, std::vector<LoopService> loops, TimeLimits limits = {})
      : address_(std::move(address)), services_(std::move(loops)), limits_(limits) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket and sets up every loop. Returns the error text, empty on
  // success (descriptors or memory that run out included).
  std::string Listen();
  // The port actually bound (useful with port 0).
  std::uint16_t port() const { return port_; }
  // Serves until accepting connections fails for good, Stop, or a drain that has ended;
  // returns the reason, empty after a drain.
  std::string Serve();

  // Listen, then Serve.
  std::string ListenAndServe();

  // Makes Serve return with `reason` at once; safe from any thread, once Listen has succeeded.
  void Stop(std::string reason);

  // Graceful stop: closes the listening socket, lets the requests in flight finish (their
  // answers close the connection), closes idle connections, and makes Serve return once no
  // connection is left. Safe from any thread, once Listen has succeeded.
  void Drain();

 private:
  std::string MakeLoops(boost::asio::ip::tcp protocol);

  std::string address_;
  std::vector<LoopService> services_;  // one per loop
  TimeLimits limits_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  // Declared before the loops so they outlive the connections the loops destroy.
  std::vector<std::unique_ptr<LoopConnections>> loop_connections_;   // one per loop
  std::vector<std::unique_ptr<Connection::Loop>> connection_loops_;  // one per loop
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;      // one per service
  // One per loop, each with its own descriptor of the listening socket, used to wait for it.
  std::vector<std::unique_ptr<TcpSocket>> listeners_;
  std::once_flag stop_once_;
  std::string stop_reason_;
};

}  // namespace http
