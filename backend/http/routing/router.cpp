#include "http/routing/router.hpp"

#include <algorithm>

#include "http/async/awaitable.hpp"
#include "http/request/url_path.hpp"
#include "http/response/error_reply.hpp"
#include "http/response/redirect.hpp"
#include "http/routing/clean_path.hpp"

namespace http {
namespace {

// An answer the router wrote itself, with nothing left to await.
Awaitable<void> Answered() { co_return; }

}  // namespace

void Router::Handle(std::string pattern, Handler handler) {
  routes_.push_back({std::move(pattern), std::move(handler)});
  std::stable_sort(routes_.begin(), routes_.end(), [](const Route& a, const Route& b) {
    return a.pattern.size() > b.pattern.size();
  });
}

const Handler* Router::Match(std::string_view path) const {
  for (const Route& route : routes_) {
    bool subtree = !route.pattern.empty() && route.pattern.back() == '/';
    if (subtree ? path.starts_with(route.pattern) : path == route.pattern) return &route.handler;
  }
  return nullptr;
}

// Not a coroutine: the handler's coroutine is awaited directly, so routing adds no frame.
Awaitable<void> Router::Serve(ResponseWriter& writer, Request& request) const {
  if (!IsCleanPath(request.path)) {
    Redirect(writer, EscapePath(CleanPath(request.path)), request.raw_query);
    return Answered();
  }
  const Handler* handler = Match(request.path);
  if (handler == nullptr) {
    ReplyWithError(writer, "404 page not found", 404);
    return Answered();
  }
  return (*handler)(writer, request);
}

}  // namespace http
