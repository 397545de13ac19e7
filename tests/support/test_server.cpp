/*
 * Runs an http::Server on a thread of its own and talks to it through a blocking socket. Both
 * constructors end in Start, which listens before the thread begins to serve; the destructor stops
 * the server and joins that thread before any member goes. RawClient keeps what it received beyond
 * one answer in pending_, so repeated ReadResponse calls take pipelined answers one at a time.
 */
#include "support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

#include "main/box.hpp"
#include "main/routes.hpp"
#include "support/expected_answers.hpp"

namespace testing_support {

// As the executable: a loop per CPU the thread opening the server may run on.
TestServer::TestServer(const std::filesystem::path& dist, http::TimeLimits limits)
    : routes_(std::make_unique<service::Routes>(dist.string(), TestVersions(), http::FileSizes{},
                                                service::AffinityCpus())) {
  Start(routes_->Loops(), limits);
}

TestServer::TestServer(http::Router router, http::TimeLimits limits) : router_(std::move(router)) {
  // The entries are copies that all point to router_, so it has to stay in place until the serving
  // thread is joined.
  Start(std::vector<http::LoopService>(service::AffinityCpus(), {&router_, {}}), limits);
}

void TestServer::Start(std::vector<http::LoopService> loops, http::TimeLimits limits) {
  server_ = std::make_unique<http::Server>("127.0.0.1:0", std::move(loops), limits);
  // Port 0 lets the system choose a free port. Listening here, on the constructing thread, turns a
  // failure into an exception before any thread exists.
  std::string error = server_->Listen();
  if (!error.empty()) throw std::runtime_error(error);
  thread_ = std::thread([this] { server_->Serve(); });
}

TestServer::~TestServer() {
  server_->Stop("test finished");
  thread_.join();
}

std::unique_ptr<TestServer> OneLoopServer(const std::filesystem::path& dist) {
  std::unique_ptr<TestServer> server;
  // An exception leaving a thread's function would end the process, so it is carried over the join
  // and rethrown to the caller.
  std::exception_ptr failure;
  // Opened from a thread of its own allowed one CPU, which the server's thread inherits.
  std::thread([&] {
    try {
      cpu_set_t allowed;
      CPU_ZERO(&allowed);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error("sched_getaffinity failed");
      }
      // CPU 0 may be outside the allowed set: with CPUs 2 and 3 allowed, `first` ends at 2.
      int first = 0;
      while (!CPU_ISSET(first, &allowed)) ++first;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) {
        throw std::runtime_error("sched_setaffinity failed");
      }
      server = std::make_unique<TestServer>(dist);
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return server;
}

RawClient::RawClient(std::uint16_t port, std::chrono::seconds wait) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When the bound runs out, recv fails and Fill returns false, just as at end of stream. A `wait`
  // of zero would mean no bound.
  timeval bound{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error instead of a SIGPIPE that kills the test program.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;  // the server may close early; the test sees it in the answer
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void RawClient::ShutdownSend() { ::shutdown(fd_, SHUT_WR); }

void RawClient::NoDelay() {
  int on = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    throw std::runtime_error("TCP_NODELAY");
  }
}

void RawClient::SendUrgent(char byte) { ::send(fd_, &byte, 1, MSG_OOB | MSG_NOSIGNAL); }

bool RawClient::Fill() {
  char chunk[16384];
  ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::string RawClient::ReadResponse(bool head_request) {
  std::size_t head_end;
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::exchange(pending_, {});
  }
  head_end += 4;
  std::string head = pending_.substr(0, head_end);
  std::size_t body_length = 0;
  std::smatch match;
  static const std::regex kLength("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
  // An interim (1xx) answer has no body; the final answer is left for the next call.
  bool interim = head.starts_with("HTTP/1.1 1");
  if (!head_request && !interim && std::regex_search(head, match, kLength)) {
    body_length = std::stoull(match[1].str());
  }
  while (pending_.size() < head_end + body_length) {
    if (!Fill()) break;
  }
  // With a head of 60 bytes, a Content-Length of 5 and 100 bytes pending, 65 are returned and 35
  // stay for the next call.
  std::size_t total = std::min(pending_.size(), head_end + body_length);
  std::string response = pending_.substr(0, total);
  pending_.erase(0, total);
  return response;
}

std::string RawClient::ReadToEnd() {
  while (Fill()) {
  }
  return std::exchange(pending_, {});
}

// Reads past pending_, straight from the socket, and consumes the byte it gets; data, a timeout or
// a reset all give false.
bool RawClient::PeerClosed() {
  char byte;
  return ::recv(fd_, &byte, 1, 0) == 0;
}

bool RawClient::PeerClosedNow() {
  char byte;
  // MSG_PEEK leaves any byte in place for later reads. EAGAIN means the connection is open but
  // idle; other errors count as closed.
  ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string Exchange(std::uint16_t port, std::string_view request, bool head_request) {
  RawClient client(port);
  client.Send(request);
  return MaskDate(client.ReadResponse(head_request));
}

}  // namespace testing_support
