#pragma once
#include <chrono>
#include <string>

#include "http/server/server.hpp"

namespace http {

// Serves `server` (once Listen has succeeded) until it ends, with SIGTERM and SIGINT as the
// graceful stop: the first one logs one line and drains the server, `grace` later whatever
// is still open is closed, and a second signal closes it at once. The handlers are installed
// explicitly, so this holds also for PID 1, which the kernel gives no default action.
// Returns Serve's result: empty after a signal.
std::string ServeUntilSignalled(Server& server, std::chrono::steady_clock::duration grace);

}  // namespace http
