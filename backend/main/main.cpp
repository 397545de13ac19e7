#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "http/logging/log.hpp"
#include "http/routing/router.hpp"
#include "http/server/limits.hpp"
#include "http/server/server.hpp"
#include "http/server/stop_signals.hpp"
#include "main/routes.hpp"

namespace {

// Standard output is written without a buffer so each line shows at once, also in a pipe.
void PrintLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
}

// A server holds one descriptor per connection: allow as many as the hard limit permits.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main() {
  RaiseOpenFileLimit();

  PrintLine("What's good bitches!");
  http::Router router;
  service::RegisterRoutes(router, "../frontend/dist");
  http::Server server(":4444", router);
  PrintLine("Server is up and running on :4444");
  std::string error = server.Listen();
  if (error.empty()) error = http::ServeUntilSignalled(server, http::kDrainGrace);
  if (!error.empty()) http::LogFatal(error);
  return 0;  // stopped by a signal
}
