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
  deadlines_.EndIfDrained();
}

boost::asio::awaitable<void> Deadlines::Run() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // The frame may also be destroyed unfinished, with its loop, before the clients.
  struct Forget {
    boost::asio::steady_timer*& timer;
    ~Forget() { timer = nullptr; }
  } forget{timer_};
  timer_ = &timer;
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec || (draining_ && first_ == nullptr)) co_return;
    now_ = Clock::now();
    // OnDeadline only cancels pending operations; no client leaves the list during the walk.
    for (Client* client = first_; client != nullptr; client = client->next_) {
      if (client->deadline_ <= now_) client->OnDeadline();
    }
  }
}

void Deadlines::Drain() {
  if (draining_) return;
  draining_ = true;
  // OnDrain only cancels pending operations; no client leaves the list during the walk.
  for (Client* client = first_; client != nullptr; client = client->next_) client->OnDrain();
  EndIfDrained();
}

void Deadlines::EndIfDrained() {
  if (draining_ && first_ == nullptr && timer_ != nullptr) timer_->cancel();
}

}  // namespace http
