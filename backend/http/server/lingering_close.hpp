#pragma once
#include <boost/asio/ip/tcp.hpp>

#include "http/async/awaitable.hpp"
#include "http/server/limits.hpp"

namespace http {

// Closes a connection in stages (RFC 9112 9.6): stops sending, then reads and discards what
// the client still sends until it closes, a wait for its bytes passes `limits.linger_wait`, or
// `limits.linger_total` has passed in all. Closing at once while request bytes still arrive
// makes the kernel reset the connection, and a client that uploads before it reads would
// lose the answer already sent. Bounded by time, not bytes; holds no buffer while it waits; at
// most kMaxLingering connections linger at once, any beyond close at once.
// Leaves the socket open: its owner closes it.
Awaitable<void> LingeringClose(TcpSocket& socket, const TimeLimits& limits);

}  // namespace http
