#pragma once
// A server on a free loopback port with a temporary front-end directory, and a raw-socket
// client that shows the exact bytes on the wire.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "http/routing/router.hpp"
#include "http/server/server.hpp"
#include "main/routes.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// Sanitizer builds run several times slower and multiply resident memory with their shadow
// memory; tests whose load is sized for the plain build scale it with this.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
inline constexpr bool kSanitizedBuild =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The service's two routes over `dist`, served on 127.0.0.1 at a free port.
class TestServer {
 public:
  explicit TestServer(const std::filesystem::path& dist, http::TimeLimits limits = {});
  // `router`'s routes instead of the service's own.
  TestServer(http::Router router, http::TimeLimits limits);
  ~TestServer();
  std::uint16_t port() const { return server_->port(); }

 private:
  void Start(std::vector<http::LoopService> loops, http::TimeLimits limits);

  std::unique_ptr<service::Routes> routes_;  // the service's, or
  http::Router router_;                      // the test's, served by every loop
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// A TestServer over `dist` with one event loop, which then serves every connection: the
// server runs a loop per CPU that the thread opening it may run on.
std::unique_ptr<TestServer> OneLoopServer(const std::filesystem::path& dist);

// A blocking TCP client with bounded waits (every read gives up after `wait`, 5 seconds unless
// the test expects a deliberately busy server).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, std::chrono::seconds wait = std::chrono::seconds(5));
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the peer has closed or reset the connection (or the wait ran out).
  bool Send(std::string_view bytes);
  // Reads one response; `head_request` says it has no body whatever its Content-Length.
  // Returns what arrived (possibly partial) when the peer closes or the wait runs out.
  std::string ReadResponse(bool head_request = false);
  // Reads until the peer closes the connection (or the wait runs out).
  std::string ReadToEnd();
  // True when the peer has closed the connection (reads end of stream within the wait).
  bool PeerClosed();
  // True when the peer has already closed (or reset) the connection; does not wait.
  bool PeerClosedNow();
  void ShutdownSend();
  // Sends each write at once (TCP_NODELAY), not held back for the peer's acknowledgement.
  void NoDelay();
  // Sends one byte as TCP urgent data (out of band).
  void SendUrgent(char byte);

 private:
  bool Fill();
  int fd_ = -1;
  std::string pending_;
};

// Sends `request` on a new connection, reads one response, masks its Date.
std::string Exchange(std::uint16_t port, std::string_view request, bool head_request = false);

}  // namespace testing_support
