#include "http/server/loop_connections.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/async/awaitable.hpp"

namespace http {

LoopConnections::Member::Member(LoopConnections& connections) : loop_connections_(connections) {
  next_ = loop_connections_.first_;
  if (next_ != nullptr) next_->previous_ = this;
  loop_connections_.first_ = this;
}

LoopConnections::Member::~Member() {
  if (previous_ != nullptr) previous_->next_ = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  if (loop_connections_.first_ == this) loop_connections_.first_ = next_;
  loop_connections_.EndIfDrained();
}

Awaitable<void> LoopConnections::Run() {
  SteadyTimer timer(co_await boost::asio::this_coro::executor);
  // The frame may also be destroyed unfinished, with its loop, before the clients.
  struct Forget {
    SteadyTimer*& timer;
    ~Forget() { timer = nullptr; }
  } forget{timer_};
  timer_ = &timer;
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(kUseAwaitable));
    if (ec || (draining_ && first_ == nullptr)) co_return;
    now_ = Clock::now();
    // OnDeadline only cancels pending operations; no member leaves the list during the walk.
    for (Member* member = first_; member != nullptr; member = member->next_) {
      if (member->deadline_ <= now_) member->OnDeadline();
    }
    chores_.RunDue(now_);
  }
}

void LoopConnections::Drain() {
  if (draining_) return;
  draining_ = true;
  // OnDrain only cancels pending operations; no member leaves the list during the walk.
  for (Member* member = first_; member != nullptr; member = member->next_) member->OnDrain();
  EndIfDrained();
}

void LoopConnections::EndIfDrained() {
  if (draining_ && first_ == nullptr && timer_ != nullptr) timer_->cancel();
}

}  // namespace http
