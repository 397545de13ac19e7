#pragma once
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
http::Awaitable<void> CheckValidity(http::ResponseWriter& writer, http::Request& request);

}  // namespace validity
