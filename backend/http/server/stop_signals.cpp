/*
 * Runs the server on a second thread while the calling thread watches for signals on a private
 * event loop. The first signal starts a drain and a grace timer; a second signal or the timer's
 * end stops the server outright. Serve's return, for whatever reason, stops the private loop and
 * lets the caller collect the result.
 */
#include "http/server/stop_signals.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <thread>

#include "http/async/awaitable.hpp"
#include "http/logging/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
// Errors arrive as a value in the result tuple, so a cancelled wait does not throw.
constexpr auto kNoThrow = asio::as_tuple(kUseAwaitable);

Awaitable<void> EndAfterGrace(SteadyTimer& timer, Server& server) {
  auto [ec] = co_await timer.async_wait(kNoThrow);
  if (!ec) server.Stop({});
}

Awaitable<void> WatchSignals(asio::basic_signal_set<LoopExecutor>& signals,
                             SteadyTimer& grace_timer, Server& server,
                             std::chrono::steady_clock::duration grace) {
  auto [ec, signal] = co_await signals.async_wait(kNoThrow);
  if (ec) co_return;
  LogLine(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
          ": no new connections; open ones close once their requests are answered");
  server.Drain();
  grace_timer.expires_after(grace);
  // Spawned separately so that the grace period and the wait for a second signal run side by side;
  // whichever ends first calls Stop.
  asio::co_spawn(signals.get_executor(), EndAfterGrace(grace_timer, server), asio::detached);
  auto [second_ec, second] = co_await signals.async_wait(kNoThrow);
  if (!second_ec) server.Stop({});
}

}  // namespace

std::string ServeUntilSignalled(Server& server, std::chrono::steady_clock::duration grace) {
  // The signals are watched on a loop of their own: Asio's handler only writes to a pipe,
  // and everything else runs here as ordinary completions.
  asio::io_context control(1);
  // Registered before the serving thread starts, so a signal during startup is already caught.
  asio::basic_signal_set<LoopExecutor> signals(control, SIGTERM, SIGINT);
  SteadyTimer grace_timer(control);
  asio::co_spawn(control, WatchSignals(signals, grace_timer, server, grace), asio::detached);
  std::string result;
  std::thread serving([&] {
    result = server.Serve();
    // The pending signal wait would otherwise keep control.run() from returning after the server
    // has ended by itself.
    control.stop();
  });
  control.run();
  // The join makes the other thread's write to `result` visible before it is read.
  serving.join();
  return result;
}

}  // namespace http
