/*
 * Delivers a request body piece by piece, by counting down a known length or by running a chunk
 * decoder. Start picks the mode and must run before the first Take of a body; the presence of the
 * decoder is what marks the body as chunked. Take then moves bytes from the connection's buffer to
 * the reader's until the count is zero or the decoder is dropped.
 */
#include "http/request/body_framing.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "http/request/request_bounds.hpp"

namespace http {

namespace beast = boost::beast;

void BodyFraming::Start(BodyLength length) {
  remaining_ = length.kind == BodyLength::Kind::kLength ? length.length : 0;
  if (length.kind == BodyLength::Kind::kChunked) {
    chunks_.emplace();
  } else {
    chunks_.reset();
  }
}

BodyTake BodyFraming::Take(beast::flat_buffer& buffer, boost::asio::mutable_buffer out) {
  if (chunks_) return TakeChunked(buffer, out);
  if (remaining_ == 0) return {BodyTake::Outcome::kTaken};
  if (buffer.size() == 0) return {BodyTake::Outcome::kNeedMore};
  // With 100 bytes remaining, 300 buffered and room for 64, 64 are copied; bytes past the body's
  // end stay in the buffer.
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>({remaining_, buffer.size(), out.size()}));
  std::memcpy(out.data(), buffer.data().data(), n);
  buffer.consume(n);
  remaining_ -= n;
  return {BodyTake::Outcome::kTaken, n};
}

BodyTake BodyFraming::TakeChunked(beast::flat_buffer& buffer, boost::asio::mutable_buffer out) {
  ChunkDecoder& chunks = *chunks_;
  while (buffer.size() != 0) {
    chunks.SetBodyBuffer(static_cast<char*>(out.data()), out.size());
    beast::error_code ec;
    std::size_t used = chunks.put(buffer.data(), ec);
    buffer.consume(used);
    std::size_t got = out.size() - chunks.body_space();
    // The decoder outlives this call, so it keeps no pointer to the reader's buffer.
    chunks.SetBodyBuffer(nullptr, 0);
    // A full reader's buffer is a pause, not broken framing.
    if (ec == beast::http::error::need_buffer) ec = {};
    if (ec && ec != beast::http::error::need_more) return {BodyTake::Outcome::kBroken};
    // Dropping the decoder makes done() true and lets the end be reported below even when no bytes
    // came with it.
    if (chunks.is_done()) chunks_.reset();
    if (got != 0 || !chunks_) return {BodyTake::Outcome::kTaken, got};
    if (!ec && used != 0) continue;  // framing consumed (a chunk header), data may follow
    if (used == 0 &&
        HasBareLineFeed({static_cast<const char*>(buffer.data().data()), buffer.size()})) {
      return {BodyTake::Outcome::kBroken};
    }
    // Unfinished framing stays buffered, so an endless chunk line is cut off by its size.
    if (used == 0 && buffer.size() >= kMaxChunkFramingBytes) return {BodyTake::Outcome::kBroken};
    break;
  }
  return {BodyTake::Outcome::kNeedMore};
}

}  // namespace http
