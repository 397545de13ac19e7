#include "http/files/representation.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>

#include "http/async/awaitable.hpp"
#include "http/files/file_bounds.hpp"

namespace http {
namespace {

namespace asio = boost::asio;

// Between slices the loop's other connections get a turn; after the last there is nothing to
// yield for (an encoded form is mostly a single slice).
Awaitable<bool> SendHeldSlices(ResponseWriter& writer, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size(); sent += kListingSlice) {
    if (!co_await writer.SendBorrowed(bytes.substr(sent, kListingSlice))) co_return false;
    if (bytes.size() - sent > kListingSlice) {
      co_await asio::post(co_await asio::this_coro::executor, kUseAwaitable);
    }
  }
  co_return true;
}

}  // namespace

bool HoldPart(ResponseWriter& writer, const Representation& representation, std::uint64_t first,
              std::uint64_t length) {
  if (representation.held_bytes != nullptr || !representation.file->bytes_kept) return false;
  writer.SetHeldBody(std::string_view(representation.file->bytes).substr(first, length),
                     representation.file);
  return true;
}

// Not a coroutine itself: a file's bytes are the writer's own awaitable, so sending a file
// costs no coroutine frame more than calling the writer directly.
Awaitable<bool> SendPart(ResponseWriter& writer, const Representation& representation,
                         std::uint64_t first, std::uint64_t length) {
  if (representation.held_bytes != nullptr) {
    return SendHeldSlices(writer,
                          std::string_view(*representation.held_bytes).substr(first, length));
  }
  const OpenFile& file = *representation.file;
  // A small file kept in memory goes out with the head in one system call.
  if (file.bytes_kept) {
    return writer.SendBorrowed(std::string_view(file.bytes).substr(first, length));
  }
  return writer.SendFile(file.fd.get(), first, length);
}

}  // namespace http
