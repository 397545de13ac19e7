#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>

#include "http/request/request.hpp"
#include "http/request/request_headers.hpp"
#include "http/request/request_parser.hpp"
#include "http/response/response_writer.hpp"
#include "http/routing/router.hpp"
#include "http/server/deadlines.hpp"
#include "http/server/limits.hpp"

namespace http {

// One client connection: reads requests one after another (pipelined ones included),
// hands each to the router and writes its response before reading the next.
class Connection final : RequestBody, ResponseSink, Deadlines::Client {
 public:
  // Serves the connection until it closes.
  static boost::asio::awaitable<void> Serve(boost::asio::ip::tcp::socket socket,
                                            const Router& router, Deadlines& deadlines,
                                            const TimeLimits& limits);

 private:
  Connection(boost::asio::ip::tcp::socket socket, const Router& router, Deadlines& deadlines,
             const TimeLimits& limits);

  enum class HeadOutcome { kRequest, kClosed, kRefused };

  boost::asio::awaitable<HeadOutcome> ReadHead();
  boost::asio::awaitable<bool> ServeRequest();
  boost::asio::awaitable<void> Refuse(unsigned status);
  boost::asio::awaitable<bool> ReadMore();
  // Frees what an idle connection does not need (read buffer, header and body storage).
  void ReleaseIdleStorage();
  // Reads what arrived after a readiness wait; false when nothing did (see peer_closed_).
  bool ReceiveAfterWait();
  boost::asio::awaitable<void> LingeringClose();
  boost::asio::awaitable<bool> WaitWritable();

  // Deadlines::Client
  void OnDeadline() override;
  void OnDrain() override;

  // RequestBody
  boost::asio::awaitable<std::size_t> Read(boost::asio::mutable_buffer out) override;
  bool failed() const override { return body_failed_; }

  // ResponseSink
  boost::asio::awaitable<bool> Send(std::string_view head, std::string_view body,
                                    bool more) override;
  boost::asio::awaitable<bool> SendFile(int fd, std::uint64_t offset,
                                        std::uint64_t length) override;
  boost::asio::awaitable<void> FinishRequestBody() override;
  bool CloseAfterResponse() override;

  boost::asio::ip::tcp::socket socket_;
  const Router& router_;
  const TimeLimits& limits_;
  boost::beast::flat_buffer buffer_;  // received bytes not yet parsed
  RequestHeaders headers_;
  std::optional<RequestParser> parser_;
  ResponseWriter writer_;  // reused from request to request, like request_
  Request request_;
  bool idle_ = false;  // waiting for the next request
  bool peer_closed_ = false;
  bool timed_out_ = false;
  bool first_request_ = true;
  bool head_started_ = false;  // bytes of the next request head have arrived
  bool head_method_ = false;   // the request line being read asks for HEAD
  bool body_failed_ = false;
  bool expects_continue_ = false;
  bool continue_sent_ = false;
  bool response_started_ = false;
  bool refusing_ = false;
};

}  // namespace http
