// Fuzzes one client connection end to end: the input is every byte a client sends on it (one
// or more pipelined requests, then the end of its stream). The real Connection serves it with
// the real router over a small fixed tree of files, and what it sends back must read as a
// sequence of well-framed responses.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "http/async/awaitable.hpp"
#include "http/routing/router.hpp"
#include "http/server/connection.hpp"
#include "http/server/limits.hpp"
#include "http/server/loop_connections.hpp"
#include "main/routes.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
constexpr auto kNoThrow = asio::as_tuple(http::kUseAwaitable);

// With the client's stream ended, a connection finishes at once; one still running after
// this long is stuck.
constexpr std::chrono::seconds kConnectionBound{5};

// Every this many runs the open descriptors are counted: files, directories and sockets the
// server fails to close pile up there, which no sanitizer reports.
constexpr unsigned kDescriptorCheckInterval = 4096;
constexpr std::size_t kDescriptorSlack = 64;

// Response bytes kept for the framing check; the rest is still drained.
constexpr std::size_t kMaxKeptOutput = 32u << 20;

// 2021-01-01T00:00:00Z: fixed times keep Last-Modified and the conditional paths stable.
constexpr std::time_t kFixtureTime = 1609459200;

// The service's routes over `root` as one loop serves them, with its own file state.
struct Fixture {
  explicit Fixture(fs::path tree) : root(std::move(tree)) {}
  fs::path root;
  http::VersionMemo versions{http::kRememberedVersions, http::kHashingThreads};
  http::SharedFiles shared{versions, {}};
  http::LoopFiles files{shared, {}};
  http::Router router;
};

Fixture* fixture = nullptr;

// FUZZ_DUMP_RESPONSES=1 prints what the server sent, to read a reproducer's outcome.
bool dump_responses = false;

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A tree covering each way the file service answers: index pages, listings (with names that
// need escaping), types by extension and by sniffing, and a file large enough for ranges
// and for sends that fill the socket buffer.
void BuildTree(const fs::path& root) {
  WriteFile(root / "index.html", "<!doctype html>\n<title>Home</title>\n<p>home page</p>\n");
  WriteFile(root / "style.css", "body { margin: 0; }\n");
  WriteFile(root / "notes.txt", "plain text notes\n");
  WriteFile(root / "README", "A file without an extension, sniffed as text.\n");
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 256; ++i) png.push_back(static_cast<char>(i));
  WriteFile(root / "image.png", png);
  std::string binary;
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  WriteFile(root / "blob", binary);
  std::string large;
  for (int line = 0; large.size() < 100 * 1024; ++line) {
    large += "line " + std::to_string(line) + " of the large file\n";
  }
  large.resize(100 * 1024);
  WriteFile(root / "large.txt", large);

  fs::create_directory(root / "docs");
  WriteFile(root / "docs" / "index.html", "<p>docs</p>\n");
  WriteFile(root / "docs" / "guide.txt", "guide\n");

  fs::create_directories(root / "files" / "empty");
  WriteFile(root / "files" / "a.json", "{\"a\":1}\n");
  WriteFile(root / "files" / "with space & <tag>.txt", "escaped name\n");
  WriteFile(root / "files" / "colon:name", "colon\n");
  WriteFile(root / "files" / "%2e%2e", "percent name\n");
}

// Gives every entry, the directories included, the same fixed time once the tree is built.
void SetTimes(const fs::path& root) {
  const timespec times[2] = {{kFixtureTime, 0}, {kFixtureTime, 0}};
  ::utimensat(AT_FDCWD, root.c_str(), times, AT_SYMLINK_NOFOLLOW);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

void RemoveFixture() {
  std::error_code ignored;
  fs::remove_all(fixture->root, ignored);
  delete fixture;
  fixture = nullptr;
}

[[noreturn]] void Fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "fuzz_connection: %s\nfirst response bytes:\n%.*s\n", what,
               static_cast<int>(std::min<std::size_t>(output.size(), 2048)), output.data());
  __builtin_trap();
}

// 0 when they cannot be listed, which turns the check off.
std::size_t OpenDescriptors() {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? 0 : count;
}

void CheckDescriptors() {
  static unsigned runs = 0;
  static std::size_t baseline = 0;
  if (++runs % kDescriptorCheckInterval != 0) return;
  std::size_t open = OpenDescriptors();
  if (baseline == 0) baseline = open;
  if (open > baseline + kDescriptorSlack) {
    std::fprintf(stderr, "fuzz_connection: %zu descriptors open, %zu at the first check\n", open,
                 baseline);
    __builtin_trap();
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.1 NNN " at the start of `text`; the status, or 0 when it is not there.
unsigned StatusAt(std::string_view text) {
  if (text.size() < 13 || !text.starts_with("HTTP/1.1 ") || !IsDigit(text[9]) ||
      !IsDigit(text[10]) || !IsDigit(text[11]) || text[12] != ' ') {
    return 0;
  }
  return static_cast<unsigned>((text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0'));
}

// The Content-Length the server wrote into `head`, or -1 when it wrote none.
std::int64_t ContentLength(std::string_view head) {
  constexpr std::string_view kField = "\r\nContent-Length: ";
  std::size_t at = head.find(kField);
  if (at == std::string_view::npos) return -1;
  std::int64_t value = 0;
  for (std::size_t i = at + kField.size(); i < head.size() && IsDigit(head[i]); ++i) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (head[i] - '0');
  }
  return value;
}

// Whether `output` reads as responses one after another, the last one ending the output if
// it says "Connection: close". The requests' methods are not known here, so a response with
// a Content-Length may carry that many bytes or none (HEAD); every reading is followed, and
// the output fails only when none of them explains it. The last response may be cut short:
// a handler that sends less than it announced closes the connection, and a response without
// a length runs to the end.
bool ResponsesWellFramed(std::string_view output, bool truncated) {
  std::set<std::size_t> starts{0};
  while (!starts.empty()) {
    std::size_t start = *starts.begin();
    starts.erase(starts.begin());
    if (start == output.size()) return true;
    std::string_view rest = output.substr(start);
    if (truncated && rest.size() < 13) return true;
    unsigned status = StatusAt(rest);
    if (status < 100) continue;
    std::size_t head_end = rest.find("\r\n\r\n");
    if (head_end == std::string_view::npos) {
      if (truncated) return true;
      continue;
    }
    head_end += 4;
    std::string_view head = rest.substr(0, head_end);
    std::int64_t length = ContentLength(head);
    bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless && length < 0) return true;  // delimited by the close
    // Nothing may follow a response that announces the connection's end.
    bool last = head.find("\r\nConnection: close\r\n") != std::string_view::npos;
    auto next = [&](std::size_t end) {
      if (!last) starts.insert(start + end);
      return last && end == rest.size();
    };
    if (next(head_end)) return true;
    if (bodiless || length == 0) continue;
    if (static_cast<std::uint64_t>(length) >= rest.size() - head_end) return true;  // cut short
    if (next(head_end + static_cast<std::size_t>(length))) return true;
  }
  return false;
}

http::Awaitable<void> ServeOne(http::TcpSocket socket, bool& finished) {
  http::LoopConnections connections;  // never run: this client always ends its stream
  http::TimeLimits limits;
  http::Connection::Loop loop(fixture->router, limits);
  co_await http::Connection::Serve(std::move(socket), loop, connections);
  finished = true;
}

http::Awaitable<void> SendInput(asio::local::stream_protocol::socket& client,
                                std::string_view input) {
  co_await asio::async_write(client, asio::buffer(input), kNoThrow);
  boost::system::error_code ignored;
  client.shutdown(asio::socket_base::shutdown_send, ignored);
}

http::Awaitable<void> DrainOutput(asio::local::stream_protocol::socket& client, std::string& output,
                                  bool& truncated) {
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), kNoThrow);
    std::size_t keep = std::min(n, kMaxKeptOutput - output.size());
    output.append(chunk.data(), keep);
    truncated = truncated || keep < n;
    if (ec) co_return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  dump_responses = std::getenv("FUZZ_DUMP_RESPONSES") != nullptr;
  std::string pattern = (fs::temp_directory_path() / "backend-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  fixture = new Fixture(pattern);
  BuildTree(fixture->root);
  SetTimes(fixture->root);
  service::RegisterRoutes(fixture->router, fixture->root.string(), fixture->files);
  std::atexit(RemoveFixture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");  // descriptors leaked by earlier runs would show up here
    __builtin_trap();
  }
  asio::io_context context(1);
  // Asio's stream operations do not depend on the address family of the descriptor.
  http::TcpSocket server_end(context);
  server_end.assign(asio::ip::tcp::v4(), fds[0]);
  asio::local::stream_protocol::socket client_end(context);
  client_end.assign(asio::local::stream_protocol(), fds[1]);
  client_end.non_blocking(true);
  // The smallest buffers the kernel allows, so that larger responses fill the socket and the
  // server's partial-send and wait-for-writable paths run.
  int small = 1;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string output;
  bool truncated = false;
  bool finished = false;
  asio::co_spawn(context, ServeOne(std::move(server_end), finished), [](std::exception_ptr e) {
    if (e) Fail("an exception escaped the connection", {});
  });
  asio::co_spawn(context, SendInput(client_end, input), [](std::exception_ptr e) {
    if (e) Fail("sending the input threw", {});
  });
  asio::co_spawn(context, DrainOutput(client_end, output, truncated), [](std::exception_ptr e) {
    if (e) Fail("draining the output threw", {});
  });
  context.run_for(kConnectionBound);
  if (dump_responses) std::fwrite(output.data(), 1, output.size(), stderr);
  if (!finished) Fail("the connection did not finish after the client's stream ended", output);
  if (!ResponsesWellFramed(output, truncated)) Fail("malformed response framing", output);
  CheckDescriptors();
  return 0;
}
