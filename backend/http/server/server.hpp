#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "http/routing/router.hpp"
#include "http/server/deadlines.hpp"
#include "http/server/limits.hpp"

namespace http {

// Listens on one TCP address and serves every connection with the router, on one event
// loop per core. All loops accept from the same listening socket, so the port is held by
// this process alone and a connection stays on the loop that accepted it.
class Server {
 public:
  // `address` is "host:port"; an empty host means every interface, IPv4 and IPv6.
  Server(std::string address, const Router& router, TimeLimits limits = {})
      : address_(std::move(address)), router_(router), limits_(limits) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Returns the error text, empty on success.
  std::string Listen();
  // The port actually bound (useful with port 0).
  std::uint16_t port() const { return port_; }
  // Serves until accepting connections fails for good; returns that error's text.
  std::string Serve();

  // Listen, then Serve; returns only with an error's text.
  std::string ListenAndServe();

  // Makes Serve return with `reason`; safe from any thread, once Listen has succeeded.
  void Stop(std::string reason);

 private:
  std::string address_;
  const Router& router_;
  TimeLimits limits_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  // Declared before the loops so they outlive the connections the loops destroy.
  std::vector<std::unique_ptr<Deadlines>> deadlines_;            // one per loop
  std::vector<std::unique_ptr<boost::asio::io_context>> loops_;  // one per core
  std::once_flag stop_once_;
  std::string stop_reason_;
};

}  // namespace http
