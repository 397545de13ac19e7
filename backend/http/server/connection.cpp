#include "http/server/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <chrono>
#include <string>

#include "http/async/awaitable.hpp"
#include "http/memory/spare_buffers.hpp"
#include "http/request/request_framing.hpp"
#include "http/request/request_path.hpp"
#include "http/request/request_target.hpp"
#include "http/response/error_reply.hpp"
#include "http/response/status_text.hpp"
#include "http/server/limits.hpp"
#include "http/server/lingering_close.hpp"
#include "http/server/read_readiness.hpp"
#include "http/server/socket_receive.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
constexpr auto kNoThrow = asio::as_tuple(kUseAwaitable);

}  // namespace

Connection::Connection(TcpSocket& socket, Loop& loop, LoopConnections& connections)
    : LoopConnections::Member(connections), socket_(socket), loop_(loop) {
  // The server's sockets come non-blocking from accept4, with TCP_NODELAY inherited from the
  // listening socket.
  if (!socket_.native_non_blocking()) {
    boost::system::error_code ignored;
    socket_.native_non_blocking(true, ignored);
  }
}

Awaitable<void> Connection::Serve(TcpSocket socket, Loop& loop, LoopConnections& connections) {
  // The connection lives in this coroutine's frame, and the wait for the next request
  // happens here rather than in a nested coroutine: an idle connection holds as few
  // coroutine frames as possible. The frame keeps the socket parameter anyway, so the
  // connection refers to it rather than holding a second socket object.
  Connection self(socket, loop, connections);
  const TimeLimits& limits = loop.limits;
  bool linger = false;
  for (;;) {
    if (self.Buffered() == 0) {
      // A time limit may have passed while nothing could be cancelled (the connection was
      // between operations): it still ends the connection here.
      if (self.timed_out_ || self.peer_closed_) break;
      // Answers are held only while bytes of a next request are buffered, and reading more
      // sends them first: none are held here. Should one be, closing sends it.
      if (self.HoldsAnswers()) break;
      if (!self.draining()) {
        self.ReleaseIdleStorage();
        self.ExpireAfter(self.first_request_ ? limits.head : limits.idle);
        self.phase_ = Phase::kWaitingForRequest;
        bool readable = co_await WaitReadable{self.socket_};
        if (!readable && (self.timed_out_ || !self.draining())) break;
      }
      // While draining, a request that has already arrived is still answered; an idle
      // connection closes.
      if (!self.ReceiveAfterWait()) {
        if (self.peer_closed_ || self.draining()) break;
        continue;  // woken with nothing to read
      }
    }
    // A head that arrived whole, as nearly all do, is read without a coroutine of its own.
    HeadOutcome outcome = self.StartHead();
    if (outcome == HeadOutcome::kNeedMore) outcome = co_await self.ReadRestOfHead();
    if (outcome == HeadOutcome::kClosed) break;
    // The request's steps around its handler are plain functions, and the handler is awaited
    // here: a request costs no coroutine frame of the connection's besides the handler's.
    const unsigned refusal =
        outcome == HeadOutcome::kRefused ? self.in_flight_->head.status() : self.StartRequest();
    if (refusal != 0) {
      co_await self.Refuse(refusal);
      linger = true;
      break;
    }
    if (self.state_.routed) {
      try {
        co_await self.loop_.router.Serve(self.in_flight_->writer, self.in_flight_->request);
      } catch (const std::exception&) {
        self.AnswerFailure();
      }
    }
    std::optional<bool> keep_open;
    if (!self.RequestBodyLeft()) keep_open = self.AnswerNow();
    if (!keep_open) keep_open = co_await self.AnswerLater();
    if (!self.EndRequest(*keep_open)) {
      linger = true;
      break;
    }
    if (self.first_request_) {
      self.first_request_ = false;
      TrackPeerShutdown(self.socket_);  // kept open: worth one epoll_ctl, see NoteShortRead
    }
    // Pipelined requests keep the buffer; one that grew for a huge request is not kept.
    beast::flat_buffer& buffer = self.in_flight_->buffer;
    if (buffer.capacity() > kRetainedBufferBytes && buffer.size() < kRetainedBufferBytes) {
      buffer.shrink_to_fit();
    }
  }
  co_await self.Close(linger);
}

void Connection::ReleaseIdleStorage() {
  if (!in_flight_) return;
  // Kept by the loop for the next busy connection, without what one huge request grew.
  in_flight_->writer.TrimStorage(kSpareBounds);
  in_flight_->headers.ShrinkIfLarge();  // serving shrinks a head, but a refused one is not served
  KeepWithin(kSpareBounds, in_flight_->gathered, in_flight_->request.path);
  beast::flat_buffer& buffer = in_flight_->buffer;
  buffer.clear();  // bytes left by a request the connection refused
  if (buffer.capacity() > kReadChunk) buffer.shrink_to_fit();
  loop_.spares.GiveBack(std::move(in_flight_));
}

void Connection::StopReceiveTimes() {
  receive_times_ = false;
  SetReceiveTimes(socket_.native_handle(), false);
}

bool Connection::ReceiveAfterWait() {
  // The buffer is taken only now that bytes are known to be there.
  if (!in_flight_) {
    in_flight_ = loop_.spares.Take();
  }
  beast::flat_buffer& buffer = in_flight_->buffer;
  auto space = buffer.prepare(kReadChunk);
  const ssize_t n = Receive(socket_.native_handle(), space.data(), space.size(), receive_times_,
                            in_flight_->request.received_at);
  if (n > 0) {
    buffer.commit(static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < space.size()) NoteShortRead(socket_);
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    NoteEmptyRead(socket_);
  } else {
    peer_closed_ = true;  // end of stream or a broken connection
  }
  ReleaseIdleStorage();
  return false;
}

// Called with the first bytes of a head in the buffer: the head limit runs from them.
Connection::HeadOutcome Connection::StartHead() {
  phase_ = Phase::kReadingHead;
  state_ = {};
  ExpireAfter(loop_.limits.head);
  in_flight_->head = {};
  in_flight_->headers.Clear();
  in_flight_->body.Start({});
  return TakeHead();
}

Connection::HeadOutcome Connection::TakeHead() {
  HeadParser& head = in_flight_->head;
  const HeadParser::Outcome outcome = head.Take(in_flight_->buffer, in_flight_->headers);
  state_.head_method = head.head_method();
  if (outcome == HeadParser::Outcome::kWhole) {
    NeverExpire();  // the head limit guards receiving the head, not serving it
    in_flight_->body.Start(head.body_length());
    return HeadOutcome::kRequest;
  }
  return outcome == HeadParser::Outcome::kRefused ? HeadOutcome::kRefused : HeadOutcome::kNeedMore;
}

Awaitable<Connection::HeadOutcome> Connection::ReadRestOfHead() {
  HeadOutcome outcome = HeadOutcome::kNeedMore;
  while (outcome == HeadOutcome::kNeedMore) {
    if (!co_await ReadMore()) co_return HeadOutcome::kClosed;
    outcome = TakeHead();
  }
  co_return outcome;
}

unsigned Connection::StartRequest() {
  phase_ = Phase::kServing;
  const HeadParser& head = in_flight_->head;
  RequestHeaders& headers = in_flight_->headers;
  unsigned version = head.version();
  if (unsigned status = CheckRequestFraming(version, headers); status != 0) return status;
  if (auto expect = headers.Find(beast::http::field::expect)) {
    if (!beast::iequals(*expect, "100-continue")) return 417;
    if (version >= 11 && !in_flight_->body.done()) state_.continue_reply = InterimReply::kOwed;
  }

  Request& request = in_flight_->request;
  request.method_name = headers.Text(head.method());
  request.method = MethodNamed(request.method_name);
  request.version = version;
  request.headers = &headers;
  request.body = this;
  request.raw_query = {};
  std::string_view target = headers.Text(head.target());
  ResponseWriter& writer = in_flight_->writer;
  writer.Reset(request.method == Method::kHead, version);
  if (target == "*" && request.method == Method::kOptions) {
    writer.WriteHeader(200);  // the server itself has nothing to add
    return 0;
  }
  auto parts = ParseRequestTarget(target);
  if (!parts || !DecodeRequestPath(parts->path, request.path)) return 400;
  request.raw_query = parts->query;
  state_.routed = true;
  return 0;
}

void Connection::AnswerFailure() {
  // Handlers answer every outcome themselves; this only meets resource exhaustion. Nothing
  // of the answer has gone out: none of what the handler wrote does.
  const Request& request = in_flight_->request;
  ResponseWriter& writer = in_flight_->writer;
  writer.Reset(request.method == Method::kHead, request.version);
  ReplyWithError(writer, "500 Internal Server Error", 500);
}

bool Connection::EndRequest(bool keep_open) {
  // Receive times let GETs and HEADs of one file share a stat. A kept connection whose first
  // request is neither (a client of the endpoint) is spared their cost on every read.
  if (first_request_ && keep_open && !Reads(in_flight_->request.method)) {
    StopReceiveTimes();
  }
  in_flight_->headers.ShrinkIfLarge();
  return keep_open;
}

Awaitable<bool> Connection::ReadMore() {
  beast::flat_buffer& buffer = in_flight_->buffer;
  if (peer_closed_ || timed_out_ || buffer.size() >= buffer.max_size()) co_return false;
  if (HoldsAnswers() && !co_await Flush()) co_return false;  // never wait on held answers
  // Small requests keep a small buffer; a large head doubles it as it arrives.
  std::size_t room = std::min(std::max(kReadChunk, buffer.capacity() - buffer.size()),
                              buffer.max_size() - buffer.size());
  auto [ec, n] = co_await socket_.async_read_some(buffer.prepare(room), kNoThrow);
  buffer.commit(n);
  in_flight_->request.received_at = {};  // Asio's read gives no receive time
  if (ec) peer_closed_ = true;
  if (n != 0 && n < room) NoteShortRead(socket_);
  co_return n != 0;
}

std::optional<std::size_t> Connection::ReadNow(asio::mutable_buffer out) {
  BodyFraming& body = in_flight_->body;
  if (state_.body_failed || out.size() == 0 || body.done()) return 0;
  const BodyTake taken = body.Take(in_flight_->buffer, out);
  if (taken.outcome == BodyTake::Outcome::kTaken) return taken.got;
  if (taken.outcome == BodyTake::Outcome::kBroken) {
    state_.body_failed = true;
    return 0;
  }
  return std::nullopt;
}

Awaitable<std::size_t> Connection::Read(asio::mutable_buffer out) {
  for (;;) {
    if (std::optional<std::size_t> got = ReadNow(out)) co_return *got;
    if (state_.continue_reply == InterimReply::kOwed) {
      state_.continue_reply = InterimReply::kSent;
      // Sent after the answers gathered before it: a handler answers only once it returns.
      if (!co_await SendBytes(socket_, in_flight_->gathered, "HTTP/1.1 100 Continue\r\n\r\n", {},
                              false, SendWait())) {
        state_.body_failed = true;
        co_return 0;
      }
    }
    ExpireAfter(loop_.limits.body);
    bool more = co_await ReadMore();
    NeverExpire();  // each limit guards one wait; handling what arrived has none
    if (!more) {
      state_.body_failed = true;  // the client went away or stalled mid-body
      co_return 0;
    }
  }
}

std::optional<bool> Connection::AnswerNow() {
  ResponseWriter& writer = in_flight_->writer;
  state_.answered = true;
  state_.closes = MustClose() || writer.MustClose();
  const Answer& answer = in_flight_->answer = writer.Complete(state_.closes);
  if (!answer.in_memory || answer.body.size() > 1) return std::nullopt;
  const std::string_view body = answer.body.empty() ? std::string_view() : answer.body[0].bytes;
  if (body.size() > kMaxSentAtOnceBytes) return std::nullopt;
  // Bytes in the buffer after a served request belong to the next one: its answer follows,
  // and this one waits to go out with it.
  std::string& gathered = in_flight_->gathered;
  bool sent = true;
  if (Buffered() == 0 || !Gather(gathered, answer.head, body)) {
    sent = SendWithoutWaiting(socket_, gathered, answer.head, body);
    state_.rest_kept = sent && !gathered.empty();  // copied there: the socket was full
  }
  writer.Release();
  if (!sent) {
    gathered.clear();
    peer_closed_ = true;
    return false;
  }
  if (state_.rest_kept) return std::nullopt;
  return !state_.closes;
}

Awaitable<bool> Connection::AnswerLater() {
  if (!state_.answered) {
    // The request body is discarded first: AnswerNow has not been called.
    co_await FinishRequestBody();
    if (std::optional<bool> keep_open = AnswerNow()) co_return *keep_open;
  }
  const bool sent = state_.rest_kept
                        ? co_await Flush()
                        : co_await SendAnswer(socket_, in_flight_->gathered, in_flight_->answer,
                                              Buffered() != 0, SendWait());
  in_flight_->writer.Release();
  co_return sent && !state_.closes;
}

Awaitable<bool> Connection::Flush() {
  bool sent = co_await SendBytes(socket_, in_flight_->gathered, {}, {}, false, SendWait());
  if (!sent) peer_closed_ = true;
  co_return sent;
}

bool Connection::RequestBodyLeft() const {
  return phase_ != Phase::kRefusing && !in_flight_->body.done() && !state_.body_failed &&
         state_.continue_reply != InterimReply::kOwed;
}

Awaitable<void> Connection::FinishRequestBody() {
  const BodyFraming& body = in_flight_->body;
  if (!RequestBodyLeft()) co_return;
  auto remaining = body.length_remaining();
  if (remaining && *remaining > kMaxDrainBytes) co_return;
  std::uint64_t drained = 0;
  std::span<char> scratch = DiscardBuffer();
  while (!body.done() && drained <= kMaxDrainBytes) {
    std::size_t n = co_await Read(asio::buffer(scratch.data(), scratch.size()));
    if (n == 0) break;
    drained += n;
  }
}

// How the connection ends (the class comment lists when).

bool Connection::MustClose() const {
  const HeadParser& head = in_flight_->head;
  return phase_ == Phase::kRefusing || state_.body_failed || draining() || !head.whole() ||
         !WantsPersistentConnection(head.version(), in_flight_->headers) ||
         !in_flight_->body.done();
}

Awaitable<void> Connection::Refuse(unsigned status) {
  phase_ = Phase::kRefusing;
  const HeadParser& head = in_flight_->head;
  ResponseWriter& writer = in_flight_->writer;
  unsigned version = head.whole() ? head.version() : 11;
  // RFC 9110 9.3.2: an answer to HEAD has no body, refusals included.
  writer.Reset(state_.head_method, version);
  std::string message = std::to_string(status);
  message.append(" ").append(StatusText(status));
  ReplyWithError(writer, message, status);
  if (!AnswerNow()) co_await AnswerLater();
}

void Connection::OnDeadline() {
  // Ends whatever the connection waits for; the coroutine then closes it.
  timed_out_ = true;
  NeverExpire();
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::OnDrain() {
  boost::system::error_code ignored;
  if (phase_ == Phase::kWaitingForRequest) socket_.cancel(ignored);
}

Awaitable<void> Connection::Close(bool linger) {
  if (HoldsAnswers()) co_await Flush();  // a failure marks the peer gone
  boost::system::error_code ignored;
  if (linger && (peer_closed_ || timed_out_)) {
    socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  } else if (linger) {
    phase_ = Phase::kClosing;
    NeverExpire();  // the lingering close keeps its own time
    ReleaseIdleStorage();
    co_await http::LingeringClose(socket_, loop_.limits);
  }
  socket_.close(ignored);
}

}  // namespace http
