#include "http/server/read_readiness.hpp"

#include <sys/epoll.h>

#include <boost/version.hpp>
#include <cstdint>

#include "http/async/awaitable.hpp"

// How this works, and why it reaches into Asio. Asio starts a read with recv(2) unless the
// last edge-triggered epoll event of the socket was used up by a read that returned nothing
// (its "try speculatively" flag). A stream read that returns fewer bytes than asked has
// emptied the receive queue, so clearing that flag then is safe: any byte arriving later
// raises a new edge, and an edge that arrives before the next read is queued sets the flag
// again. Two exceptions: a FIN that came with the last bytes is taken by the same short read
// and raises no further edge, and a read stops short at a TCP urgent mark with bytes still
// queued behind it; either way the connection would wait for a time limit. The event mask
// tells both apart (EPOLLRDHUP, which Asio does not ask for, and EPOLLPRI, which it does),
// and Asio keeps the last mask of each socket where a completion handler can still see it.
//
// Waiting for readability without a buffer uses Asio's own wait operation, started the way
// Asio starts reads: queued on the socket with no epoll_ctl(2), since the socket's
// edge-triggered registration already covers it (Asio's public wait re-arms epoll each time).
//
// Asio offers no public switch for any of this. Its state is reached the one way C++ allows
// without undefined behaviour: pointers to private members named in explicit template
// instantiations, which access checking does not apply to. The layout is that of Boost 1.81
// (checked below), and the server runs each loop on one thread without Asio's per-socket
// locks, which makes touching a socket's reactor state from its loop's handlers race-free.
static_assert(BOOST_VERSION / 100 == 1081, "check read_readiness.cpp against this Asio");
#if !defined(BOOST_ASIO_HAS_EPOLL) || defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "read_readiness.cpp expects Asio's epoll reactor"
#endif

namespace http {
namespace {

namespace asio = boost::asio;
using Reactor = asio::detail::epoll_reactor;
using SocketReactorState = Reactor::descriptor_state;

// MemberPointer(Tag{}) yields the private member that Tag names.
template <typename Tag, typename Tag::Type Member>
struct Expose {
  friend constexpr typename Tag::Type MemberPointer(Tag /*unused*/) { return Member; }
};

struct TrySpeculative {
  using Type = bool (SocketReactorState::*)[Reactor::max_ops];
  friend constexpr Type MemberPointer(TrySpeculative);
};
template struct Expose<TrySpeculative, &SocketReactorState::try_speculative_>;

struct RegisteredEvents {
  using Type = std::uint32_t SocketReactorState::*;
  friend constexpr Type MemberPointer(RegisteredEvents);
};
template struct Expose<RegisteredEvents, &SocketReactorState::registered_events_>;

struct OwningReactor {
  using Type = Reactor* SocketReactorState::*;
  friend constexpr Type MemberPointer(OwningReactor);
};
template struct Expose<OwningReactor, &SocketReactorState::reactor_>;

struct EpollDescriptor {
  using Type = int Reactor::*;
  friend constexpr Type MemberPointer(EpollDescriptor);
};
template struct Expose<EpollDescriptor, &Reactor::epoll_fd_>;

// The events of the socket's latest epoll report, kept by its reactor state.
struct LastEvents {
  using Type = unsigned int asio::detail::scheduler_operation::*;
  friend constexpr Type MemberPointer(LastEvents);
};
template struct Expose<LastEvents, &asio::detail::scheduler_operation::task_result_>;

struct SocketAccess : TcpSocket {
  static auto& Implementation(TcpSocket& socket) {
    return (socket.*(&SocketAccess::impl_)).get_implementation();
  }
  static Reactor::per_descriptor_data& StateOf(TcpSocket& socket) {
    return Implementation(socket).reactor_data_;
  }
};

// The reactor of the socket's loop, as its reactor state records it: no lookup in the
// context's service registry (which locks) on every wait.
Reactor& ReactorOf(SocketReactorState& state) { return *(state.*MemberPointer(OwningReactor{})); }

// The same for a socket that may have no reactor state (a closed one).
Reactor& ReactorOf(TcpSocket& socket, SocketReactorState* state) {
  if (state != nullptr) return ReactorOf(*state);
  return asio::use_service<Reactor>(asio::query(socket.get_executor(), asio::execution::context));
}

void StopSpeculativeReads(SocketReactorState& state) {
  (state.*MemberPointer(TrySpeculative{}))[Reactor::read_op] = false;
}

}  // namespace

void AdoptAccepted(TcpSocket& socket) {
  auto& implementation = SocketAccess::Implementation(socket);
  namespace ops = asio::detail::socket_ops;
  implementation.state_ = static_cast<ops::state_type>(
      (implementation.state_ | ops::user_set_non_blocking | ops::internal_non_blocking) &
      ~ops::possible_dup);
  if (SocketReactorState* state = implementation.reactor_data_) StopSpeculativeReads(*state);
}

void TrackPeerShutdown(TcpSocket& socket) {
  SocketReactorState* state = SocketAccess::StateOf(socket);
  if (state == nullptr) return;
  Reactor& reactor = ReactorOf(*state);
  std::uint32_t& registered = state->*MemberPointer(RegisteredEvents{});
  epoll_event event{};
  event.events = registered | EPOLLRDHUP;
  event.data.ptr = state;
  if (::epoll_ctl(reactor.*MemberPointer(EpollDescriptor{}), EPOLL_CTL_MOD, socket.native_handle(),
                  &event) == 0) {
    registered = event.events;
    // The modification re-reports bytes that are already queued, so the first read of the
    // connection may wait for epoll too.
    StopSpeculativeReads(*state);
  }
}

void NoteShortRead(TcpSocket& socket) {
  SocketReactorState* state = SocketAccess::StateOf(socket);
  if (state == nullptr) return;
  std::uint32_t registered = state->*MemberPointer(RegisteredEvents{});
  // The reactor state derives privately from the operation that holds the event mask; a
  // C-style cast is the conversion the language allows to an inaccessible base.
  auto* operation = (asio::detail::scheduler_operation*)state;  // NOLINT
  unsigned int last_events = operation->*MemberPointer(LastEvents{});
  bool queue_may_hold_more = (registered & EPOLLRDHUP) == 0 ||
                             (last_events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR | EPOLLPRI)) != 0;
  if (!queue_may_hold_more) StopSpeculativeReads(*state);
}

void NoteEmptyRead(TcpSocket& socket) {
  // EAGAIN, unlike a short read, cannot have taken the end of the stream with it.
  if (SocketReactorState* state = SocketAccess::StateOf(socket)) StopSpeculativeReads(*state);
}

void StartReadWait(TcpSocket& socket, asio::detail::reactor_op* operation) {
  // A wait "performs" by succeeding, so a speculative start completes it at once exactly
  // when Asio would have tried a read.
  SocketReactorState* state = SocketAccess::StateOf(socket);
  ReactorOf(socket, state)
      .start_op(Reactor::read_op, socket.native_handle(), state, operation,
                /*is_continuation=*/false, /*allow_speculative=*/true);
}

}  // namespace http
