#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>

#include "http/files/file_bounds.hpp"
#include "http/files/file_context.hpp"
#include "http/logging/log.hpp"
#include "http/server/limits.hpp"
#include "http/server/server.hpp"
#include "http/server/stop_signals.hpp"
#include "main/box.hpp"
#include "main/routes.hpp"

namespace {

// Standard output is written without a buffer so each line shows at once, also in a pipe.
void PrintLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
}

// Returns why the server stopped: empty after a drain.
std::string Run() {
  PrintLine("What's good bitches!");
  PrintLine("Server is up and running on :4444");
  service::RaiseOpenFileLimit();
  const service::Sizes sizes = service::SizeTo(service::ReadBox());
  if (!sizes.error.empty()) return sizes.error;
  http::VersionMemo versions(http::kRememberedVersions, http::kHashingThreads);
  // Destroyed after the server: the encoder finishes the file in hand (at most one, of at
  // most kMaxEncodedFileBytes) before the process exits.
  service::Routes routes("../frontend/dist", versions, sizes.files, sizes.loops);
  http::Server server(":4444", routes.Loops());
  std::string error = server.Listen();
  if (error.empty()) error = http::ServeUntilSignalled(server, http::kDrainGrace);
  return error;
}

}  // namespace

int main() {
  std::string error;
  try {
    error = Run();
  } catch (const std::exception& failure) {
    // Whatever the server could not get at start (memory, threads, descriptors).
    error = "start: " + std::string(failure.what());
  }
  if (!error.empty()) http::LogFatal(error);
  return 0;  // stopped by a signal
}
