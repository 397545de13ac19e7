/*
 * Formats a local-time stamp and pushes the line to standard error with raw write calls; the fatal
 * variant logs first, then exits.
 */
#include "http/logging/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace http {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0; with a four-digit year the stamp is 20 characters.
  int stamp_length =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line;
  line.reserve(static_cast<std::size_t>(stamp_length) + message.size() + 1);
  line.append(stamp, static_cast<std::size_t>(stamp_length)).append(message).push_back('\n');
  std::string_view rest = line;
  // write may accept only part of the line, so the loop goes on with what is left.
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) return;  // nowhere left to report to
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void LogFatal(std::string_view message) {
  LogLine(message);
  // _Exit skips static destructors and atexit handlers.
  std::_Exit(1);
}

}  // namespace http
