#pragma once
#include <array>
#include <cstdint>

#include "http/async/awaitable.hpp"
#include "http/request/request.hpp"
#include "http/response/response_writer.hpp"

namespace validity {

// Most body bytes the endpoint reads while looking for the end of the JSON value; a value
// still open beyond that is refused with 413 (the front-end posts small objects).
inline constexpr std::uint64_t kMaxJsonBodyBytes = 1 << 20;

// The cross-origin JSON endpoint: answers pre-flight and HEAD requests, accepts a POST whose
// body starts with a JSON object or null, refuses everything else with a short text.
// One per event loop, used on its thread only: the loop's requests read their bodies through
// its chunk, which no request's coroutine frame then has to carry.
class ValidityEndpoint {
 public:
  http::Awaitable<void> operator()(http::ResponseWriter& writer, http::Request& request);

 private:
  std::array<char, 8192> chunk_;
};

}  // namespace validity
