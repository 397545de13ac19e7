// The real executable as its users meet it: start-up lines, the fixed port on every
// interface, curl as the client, and the failure when the port is taken. The fixed port
// 4444 means these tests run in a private network namespace when the machine allows it
// (see run-isolated.sh).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/server/limits.hpp"
#include "support/expected_answers.hpp"
#include "support/must_run.hpp"
#include "support/test_server.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

const char* ServerPath() { return BACKEND_SERVER_PATH; }

// What the executable prints once it listens.
constexpr char kStartupLines[] = "What's good bitches!\nServer is up and running on :4444\n";

// The executable started in `working_dir`, with its standard output and error captured.
class ServerProcess {
 public:
  // `prefix` runs before the executable (e.g. prlimit), as argv elements.
  explicit ServerProcess(const std::filesystem::path& working_dir,
                         std::vector<std::string> prefix = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    prefix.push_back(ServerPath());
    std::vector<char*> argv;
    for (std::string& word : prefix) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }

  // Reads standard output until it holds `lines` lines or the wait runs out.
  std::string ReadStdoutLines(std::size_t lines) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::count(text.begin(), text.end(), '\n') < static_cast<long>(lines) &&
           std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(stdout_, text)) break;
    }
    return text;
  }

  // Waits (bounded) for the process to end; returns its exit status, or -1.
  int WaitForExit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Reads standard error until what it holds satisfies `done` or `wait` runs out.
  std::string ReadStderrUntil(const std::function<bool(const std::string&)>& done,
                              std::chrono::seconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done(stderr_text_) && std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(stderr_, stderr_text_)) break;
    }
    return stderr_text_;
  }

  std::string ReadAllStderr() {
    std::string text;
    while (ReadSome(stderr_, text)) {
    }
    return text;
  }
  std::string ReadAllStdout() {
    std::string text;
    while (ReadSome(stdout_, text)) {
    }
    return text;
  }

 private:
  static bool ReadSome(int fd, std::string& text) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return false;
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    text.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string stderr_text_;
};

int ConnectLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(4444);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs a shell command; returns what it printed on standard output and error.
std::string RunCommand(const std::string& command_line) {
  std::string command = "timeout 30 " + command_line + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> chunk;
  while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), got);
  }
  ::pclose(pipe);
  return output;
}

// Runs curl with `args`; returns what it printed (headers with -i), or "" on failure.
std::string Curl(const std::string& args) { return RunCommand("curl -sS --max-time 10 " + args); }

// Runs curl with `args` until its output holds `part` (the server may still be starting),
// at most `attempts` times; returns the last output.
std::string CurlUntil(const std::string& args, std::string_view part, int attempts = 100) {
  std::string output = Curl(args);
  for (int i = 1; i < attempts && output.find(part) == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    output = Curl(args);
  }
  return output;
}

// A temporary project layout: backend/ (the working directory) beside frontend/dist/.
struct Layout {
  TempDir root;
  std::filesystem::path backend = root.path() / "backend";
  Layout(bool with_frontend) {
    std::filesystem::create_directories(backend);
    if (with_frontend) root.WriteFile("frontend/dist/index.html", "<!doctype html><p>hello</p>\n");
  }
};

const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .+\n)");

// Whether the server could bind port 4444 now: the same bind as the server's own, one
// dual-stack IPv6 socket with SO_REUSEADDR (IPv4 alone where the machine has no IPv6), so the
// TIME_WAIT sockets of an earlier test do not count as the port being taken.
bool PortFreeForTheServer() {
  int on = 1;
  int off = 0;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(4444);
    any.sin6_addr = in6addr_any;
    int result = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    int error = errno;
    ::close(fd);
    if (result == 0) return true;
    if (error != EAFNOSUPPORT && error != EADDRNOTAVAIL) return false;
  }
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(4444);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  ::close(fd);
  return free;
}

// Whether this machine has the IPv6 loopback (a private network namespace always has it).
bool HasIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  ::close(fd);
  return bound;
}

class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a shared network another process may hold the port.
    if (!PortFreeForTheServer()) SKIP_OR_FAIL("port 4444 is in use on this machine");
  }
};

// One dual-stack socket takes IPv4 and IPv6 alike.
TEST_F(ExecutableTest, ServesOverIpv6Loopback) {
  if (!HasIpv6Loopback()) SKIP_OR_FAIL("no IPv6 loopback: dual-stack serving not exercised");
  Layout layout(true);
  ServerProcess server(layout.backend);
  ASSERT_EQ(server.ReadStdoutLines(2), kStartupLines);
  EXPECT_EQ(CurlUntil("-g 'http://[::1]:4444/'", "hello"), "<!doctype html><p>hello</p>\n");
}

TEST_F(ExecutableTest, StartsServesAndTalksToCurl) {
  Layout layout(true);
  ServerProcess server(layout.backend);
  EXPECT_EQ(server.ReadStdoutLines(2), kStartupLines);
  EXPECT_EQ(CurlUntil("http://127.0.0.1:4444/ -o - -w ''", "hello"),
            "<!doctype html><p>hello</p>\n");

  // A body this large makes curl ask "Expect: 100-continue" and wait for the interim answer.
  // What follows the first JSON value is never examined.
  std::string body = "{\"a\":1}" + std::string(3 << 20, ' ');
  std::filesystem::path body_file = layout.root.path() / "body.json";
  layout.root.WriteFile("body.json", body);
  std::string verbose = Curl("-v -H 'Content-Type: application/json' --data-binary @" +
                             body_file.string() + " http://127.0.0.1:4444/handleValidity");
  EXPECT_NE(verbose.find("< HTTP/1.1 100 Continue"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find(testing_support::kAcceptedBody), std::string::npos);

  // Cross-origin pre-flight as a browser sends it.
  std::string preflight = Curl(
      "-i -X OPTIONS -H 'Origin: http://other.test' -H 'Access-Control-Request-Method: POST' "
      "http://localhost:4444/handleValidity");
  EXPECT_TRUE(preflight.starts_with("HTTP/1.1 200 OK\r\n")) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  EXPECT_TRUE(preflight.ends_with("Content-Length: 0\r\n\r\n")) << preflight;
}

// Clients that send their whole request before reading the answer: Python's http.client and
// curl told not to wait for 100 Continue. The server answers early and keeps reading what
// arrives until the client closes, so no reset destroys the answer.
TEST_F(ExecutableTest, ClientsThatUploadBeforeReadingGetTheirAnswer) {
  Layout layout(true);
  ServerProcess server(layout.backend);
  ASSERT_EQ(server.ReadStdoutLines(2), kStartupLines);
  std::filesystem::path body_file = layout.root.path() / "body.bin";
  layout.root.WriteFile("body.bin", std::string(32 << 20, 'x'));
  std::string python = RunCommand(
      "python3 -c 'import http.client, sys\n"
      "for path in (\"/robots.txt\", \"/handleValidity\", \"/index.html/\"):\n"
      "  c = http.client.HTTPConnection(\"127.0.0.1\", 4444, timeout=10)\n"
      "  c.request(\"POST\", path, body=open(sys.argv[1], \"rb\"))\n"
      "  print(c.getresponse().status)\n' " +
      body_file.string());
  EXPECT_EQ(python, "404\n400\n301\n");
  for (const char* path : {"/robots.txt", "/handleValidity", "/index.html/"}) {
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -H 'Expect:' --data-binary @" +
                   body_file.string() + " http://127.0.0.1:4444" + path),
              std::string(path[1] == 'r'   ? "404"
                          : path[1] == 'h' ? "400"
                                           : "301"));
  }
}

TEST_F(ExecutableTest, PortTakenEndsWithOneLogLineAndStatus1) {
  Layout layout(true);
  // Another instance holds the port; the second must not share it quietly.
  ServerProcess first(layout.backend);
  ASSERT_EQ(first.ReadStdoutLines(2), kStartupLines);
  std::this_thread::sleep_for(100ms);
  ServerProcess second(layout.backend);
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_EQ(second.ReadAllStdout(), kStartupLines);
  std::string error = second.ReadAllStderr();
  EXPECT_TRUE(std::regex_match(error, kLogLine)) << error;
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST_F(ExecutableTest, MissingFrontEndDirectoryStillStartsAndAnswers404) {
  Layout layout(false);
  ServerProcess server(layout.backend);
  ASSERT_EQ(server.ReadStdoutLines(2), kStartupLines);
  std::string answer = CurlUntil("-i http://127.0.0.1:4444/", "404");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n404 page not found\n")) << answer;
}

// The pauses, in milliseconds, of the accept back-off notices in `notices`.
std::vector<long> AcceptPauses(const std::string& notices) {
  static const std::regex notice(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} accept error: Too many open files; retrying in (\d+)ms\n)");
  std::vector<long> pauses;
  for (std::sregex_iterator it(notices.begin(), notices.end(), notice), end; it != end; ++it) {
    pauses.push_back(std::stol((*it)[1].str()));
  }
  return pauses;
}

// Connects `count` clients to the port; they wait in the listener's backlog once the server
// has no descriptor left to accept them with.
std::vector<int> ConnectClients(int count) {
  std::vector<int> clients;
  for (int i = 0; i < count; ++i) {
    int fd = -1;
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
      fd = ConnectLoopback();
      if (fd < 0) std::this_thread::sleep_for(10ms);
    }
    if (fd >= 0) clients.push_back(fd);
  }
  return clients;
}

// Out of descriptors, the listener pauses before each new try: the first pause, doubled
// while the failures go on, then held at the ceiling however long they last, so the server
// takes new connections within that long of a descriptor coming free. A successful accept
// starts the next shortage from the first pause again.
TEST_F(ExecutableTest, OutOfDescriptorsPausesAcceptingWithBackOffThenRecovers) {
  const long first = http::kFirstAcceptPause.count();
  const long ceiling = http::kLongestAcceptPause.count();
  std::vector<long> expected;
  for (long pause = first; pause < ceiling; pause *= 2) expected.push_back(pause);
  expected.insert(expected.end(), 3, ceiling);  // held, not passed

  Layout layout(true);
  // One usable core: one event loop, so one accept loop writes the notices, in order. 32
  // descriptors: room for the loop (the server refuses fewer than 26), and 40 clients are
  // more than the rest.
  ServerProcess server(layout.backend, {"prlimit", "--nofile=32:32", "taskset", "-c", "0"});
  ASSERT_EQ(server.ReadStdoutLines(2), kStartupLines);
  std::vector<int> clients = ConnectClients(40);
  ASSERT_EQ(clients.size(), 40u);
  // The pauses add up to a few seconds; the wait is generous for a loaded machine.
  std::string notices = server.ReadStderrUntil(
      [&](const std::string& text) { return AcceptPauses(text).size() >= expected.size(); }, 60s);
  std::vector<long> pauses = AcceptPauses(notices);
  ASSERT_GE(pauses.size(), expected.size()) << notices;
  pauses.resize(expected.size());
  EXPECT_EQ(pauses, expected) << notices;

  for (int fd : clients) ::close(fd);
  EXPECT_EQ(CurlUntil("http://127.0.0.1:4444/", "hello", 200), "<!doctype html><p>hello</p>\n");

  // Notices read from here on: the rest of the shortage above, then the next one (and the
  // one the backlog may have made while it was being accepted).
  const std::size_t before = notices.size();
  clients = ConnectClients(40);
  auto restarted = [&](const std::string& text) {
    const std::vector<long> later = AcceptPauses(text.substr(before));
    return std::find(later.begin(), later.end(), first) != later.end();
  };
  notices = server.ReadStderrUntil(restarted, 20s);
  EXPECT_TRUE(restarted(notices)) << "the pause did not start again after a successful accept:\n"
                                  << notices.substr(before);
  for (int fd : clients) ::close(fd);
}

}  // namespace
