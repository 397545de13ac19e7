#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http/async/awaitable.hpp"
#include "http/routing/handler.hpp"

namespace http {

// Dispatches by URL path alone. A pattern ending in '/' matches every path below it; any
// other pattern matches that exact path; the longest matching pattern wins. Paths not in
// clean form are redirected to their clean form before any handler runs. Filled during
// start-up, read-only afterwards.
class Router {
 public:
  void Handle(std::string pattern, Handler handler);

  // The handler for `path`, or nullptr when no pattern matches.
  const Handler* Match(std::string_view path) const;

  Awaitable<void> Serve(ResponseWriter& writer, Request& request) const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;  // longest pattern first
};

}  // namespace http
