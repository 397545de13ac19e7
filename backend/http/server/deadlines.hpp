#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace http {

// Time limits for slow or idle clients, checked once a second per event loop. A connection
// only writes its deadline into a field; no timer is armed or cancelled per request.
// The same per-loop list of connections carries the graceful stop: once it is draining, the
// connections finish what they serve and close, and Run ends with the last of them.
class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  // A party with a deadline, linked into its loop's list for its whole life.
  class Client {
   public:
    explicit Client(Deadlines& deadlines);
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Gives the client `limit` from now (with the one-second resolution of the checks).
    void ExpireAfter(Clock::duration limit) { deadline_ = deadlines_.now_ + limit; }
    void NeverExpire() { deadline_ = Clock::time_point::max(); }
    // True once the loop drains: no request after the one in flight.
    bool draining() const { return deadlines_.draining_; }

   protected:
    // Called on the loop's thread once the deadline has passed, and again each second
    // until the client moves its deadline.
    virtual void OnDeadline() = 0;
    // Called on the loop's thread when draining starts; an idle client closes.
    virtual void OnDrain() = 0;

   private:
    friend class Deadlines;
    Deadlines& deadlines_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Client* previous_ = nullptr;
    Client* next_ = nullptr;
  };

  // Checks every second until the loop stops, or has drained.
  boost::asio::awaitable<void> Run();

  // Starts draining; on the loop's thread.
  void Drain();

 private:
  // Ends Run once draining and no client is left.
  void EndIfDrained();

  Clock::time_point now_ = Clock::now();
  Client* first_ = nullptr;
  bool draining_ = false;
  boost::asio::steady_timer* timer_ = nullptr;  // Run's, while it runs
};

}  // namespace http
