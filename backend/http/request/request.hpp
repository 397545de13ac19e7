#pragma once
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/async/awaitable.hpp"
#include "http/request/method.hpp"
#include "http/request/request_headers.hpp"

namespace http {

// The request body as a stream that is read once. Reading it is what sends the interim
// "100 Continue" to a client that asked for one.
class RequestBody {
 public:
  // Reads up to `buffer.size()` body bytes; 0 at the end of the body or on failure.
  virtual Awaitable<std::size_t> Read(boost::asio::mutable_buffer buffer) = 0;
  // Reads like Read, without waiting: nullopt when no byte has arrived yet and the body has
  // not ended (await Read then). A small body arrives with its head, and is read this way
  // without a coroutine.
  virtual std::optional<std::size_t> ReadNow(boost::asio::mutable_buffer buffer) = 0;
  // True when the body stream broke (malformed chunking, connection lost) rather than ended.
  virtual bool failed() const = 0;

 protected:
  ~RequestBody() = default;
};

// One parsed request, valid while its handler runs.
struct Request {
  Method method = Method::kOther;
  std::string_view method_name;  // case-sensitive, as received
  std::string path;              // percent-decoded URL path, always starting with '/'
  std::string_view raw_query;    // after '?', without it; empty when absent
  unsigned version = 11;         // 10 for HTTP/1.0, 11 for HTTP/1.1
  const RequestHeaders* headers = nullptr;
  RequestBody* body = nullptr;
  // When the kernel received the last of the bytes read with this request (CLOCK_REALTIME),
  // so no earlier than the client sent it whole: what the client did before sending it, it
  // did before then. The epoch when not known.
  std::chrono::system_clock::time_point received_at{};

  // Value of a request header field, or nullopt when absent.
  std::optional<std::string_view> Header(boost::beast::http::field name) const {
    return headers->Find(name);
  }
};

}  // namespace http
