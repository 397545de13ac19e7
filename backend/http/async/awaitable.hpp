#pragma once
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace http {

// The executor of an event loop. Each loop is one thread running an io_context of its own,
// so coroutines and sockets name the io_context's executor type rather than Asio's default,
// the type-erased any_io_executor: a copy of that is 56 bytes and an indirect call, and a
// connection's coroutine frames, socket and wait each hold copies.
using LoopExecutor = boost::asio::io_context::executor_type;

// A coroutine that runs on an event loop.
template <typename T = void>
using Awaitable = boost::asio::awaitable<T, LoopExecutor>;

// The completion token that makes an asynchronous operation an Awaitable.
inline constexpr boost::asio::use_awaitable_t<LoopExecutor> kUseAwaitable{};

// A timer of an event loop.
using SteadyTimer = boost::asio::basic_waitable_timer<
    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, LoopExecutor>;

// A TCP socket of an event loop.
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, LoopExecutor>;

}  // namespace http
