#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>

namespace http {

// Time limits for slow or idle clients, checked once a second per event loop. A connection
// only writes its deadline into a field; no timer is armed or cancelled per request.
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

   protected:
    // Called on the loop's thread once the deadline has passed, and again each second
    // until the client moves its deadline.
    virtual void OnDeadline() = 0;

   private:
    friend class Deadlines;
    Deadlines& deadlines_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Client* previous_ = nullptr;
    Client* next_ = nullptr;
  };

  // Checks every second until the loop stops.
  boost::asio::awaitable<void> Run();

 private:
  Clock::time_point now_ = Clock::now();
  Client* first_ = nullptr;
};

}  // namespace http
