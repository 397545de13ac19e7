#include "http/request/body_framing.hpp"

#include <string_view>

#include "http/request/chunk_framing.hpp"
#include "http/request/request_bounds.hpp"

namespace http {

namespace beast = boost::beast;

BodyTake TakeBody(beast::flat_buffer& buffer, RequestParser& parser,
                  boost::asio::mutable_buffer out) {
  while (buffer.size() != 0) {
    parser.SetBodyBuffer(static_cast<char*>(out.data()), out.size());
    beast::error_code ec;
    std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    std::size_t got = out.size() - parser.body_space();
    parser.SetBodyBuffer(nullptr, 0);
    if (ec == beast::http::error::need_buffer) ec = {};
    if (ec && ec != beast::http::error::need_more) return {BodyTake::Outcome::kBroken};
    if (got != 0 || parser.is_done()) return {BodyTake::Outcome::kTaken, got};
    if (!ec && used != 0) continue;  // framing consumed (a chunk header), data may follow
    if (used == 0 &&
        HasBareLineFeed({static_cast<const char*>(buffer.data().data()), buffer.size()})) {
      return {BodyTake::Outcome::kBroken};
    }
    if (used == 0 && buffer.size() >= kMaxChunkFramingBytes) return {BodyTake::Outcome::kBroken};
    break;
  }
  return {BodyTake::Outcome::kNeedMore};
}

}  // namespace http
