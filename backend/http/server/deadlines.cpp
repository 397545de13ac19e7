#include "http/server/deadlines.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http {

Deadlines::Client::Client(Deadlines& deadlines) : deadlines_(deadlines) {
  next_ = deadlines_.first_;
  if (next_ != nullptr) next_->previous_ = this;
  deadlines_.first_ = this;
}

Deadlines::Client::~Client() {
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  if (deadlines_.first_ == this) deadlines_.first_ = next_;
}

boost::asio::awaitable<void> Deadlines::Run() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    now_ = Clock::now();
    // OnDeadline only cancels pending operations; no client leaves the list during the walk.
    for (Client* client = first_; client != nullptr; client = client->next_) {
      if (client->deadline_ <= now_) client->OnDeadline();
    }
  }
}

}  // namespace http
