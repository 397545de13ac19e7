#pragma once
#include <array>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <span>
#include <vector>

#include "http/async/awaitable.hpp"
#include "http/server/limits.hpp"
#include "http/server/loop_chores.hpp"

namespace http {

// Time limits for slow or idle clients, checked once a second per event loop, when the
// loop's chores (loop_chores.hpp) also run. A connection only writes its deadline into a
// field; no timer is armed or cancelled per request.
// The same per-loop list of connections carries the graceful stop: once it is draining, the
// connections finish what they serve and close, and Run ends with the last of them.
// It is also where the loop's connections find the scratch space they share (DiscardBuffer).
class LoopConnections {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoopConnections(std::vector<LoopChore> chores = {}) : chores_(std::move(chores)) {}

  // A party with a deadline, linked into its loop's list for its whole life.
  class Member {
   public:
    explicit Member(LoopConnections& connections);
    virtual ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // Gives the member `limit` from now (with the one-second resolution of the checks).
    void ExpireAfter(Clock::duration limit) { deadline_ = loop_connections_.now_ + limit; }
    void NeverExpire() { deadline_ = Clock::time_point::max(); }
    // True once the loop drains: no request after the one in flight.
    bool draining() const { return loop_connections_.draining_; }
    // The loop's space for bytes read only to be thrown away (a body its handler left
    // unread), shared by its members: what lands there is never looked at.
    std::span<char> DiscardBuffer() const { return loop_connections_.discard_; }

   protected:
    // Called on the loop's thread once the deadline has passed, and again each second
    // until the member moves its deadline.
    virtual void OnDeadline() = 0;
    // Called on the loop's thread when draining starts; an idle member closes.
    virtual void OnDrain() = 0;

   private:
    friend class LoopConnections;
    LoopConnections& loop_connections_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Member* previous_ = nullptr;
    Member* next_ = nullptr;
  };

  // Checks every second until the loop stops, or has drained.
  Awaitable<void> Run();

  // Starts draining; on the loop's thread.
  void Drain();

 private:
  // Ends Run once draining and no member is left.
  void EndIfDrained();

  Clock::time_point now_ = Clock::now();
  Member* first_ = nullptr;
  bool draining_ = false;
  SteadyTimer* timer_ = nullptr;  // Run's, while it runs
  LoopChoreSchedule chores_;
  std::array<char, kDiscardBufferBytes> discard_;
};

}  // namespace http
