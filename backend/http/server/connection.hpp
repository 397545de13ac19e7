#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <optional>

#include "http/async/awaitable.hpp"
#include "http/memory/spare_objects.hpp"
#include "http/request/body_framing.hpp"
#include "http/request/head_parser.hpp"
#include "http/request/request.hpp"
#include "http/request/request_headers.hpp"
#include "http/response/response_writer.hpp"
#include "http/routing/router.hpp"
#include "http/server/limits.hpp"
#include "http/server/loop_connections.hpp"
#include "http/server/socket_send.hpp"

namespace http {

// One client connection: reads requests one after another (pipelined ones included),
// hands each to the router and writes its response before reading the next. Answers to
// requests that were received together are gathered and sent in one write.
//
// When it closes:
// - after a response, when MustClose or the answer says so: a refusal, a broken or unread
//   body, a draining loop, a client that does not keep the connection, or an answer whose
//   end could not be told otherwise;
// - at once, when the client goes away, a time limit passes (OnDeadline), or the loop
//   drains while the connection waits for a request (OnDrain);
// - an answer the client may still be sending to (a refusal, a connection not kept) ends
//   with a lingering close (lingering_close.hpp), unless the client has gone or timed out.
class Connection final : RequestBody, LoopConnections::Member {
  // What a request in flight needs, from its first bytes; an idle connection holds none of it
  // (see SpareObjects).
  struct InFlight {
    InFlight() : buffer(kMaxHeadBytes + kReadChunk) {}
    boost::beast::flat_buffer buffer;  // received bytes not yet parsed
    std::string gathered;              // answers not yet sent, to go out together
    RequestHeaders headers;
    HeadParser head;
    BodyFraming body;
    ResponseWriter writer;  // reused from request to request, like request
    Answer answer;          // the writer's, completed, while it is sent
    Request request;
  };

 public:
  // What every connection of one event loop is handed: the loop's router and time limits, and
  // the request states its idle connections gave back, for the next busy one. One per loop,
  // made by whoever runs the loop and outliving its connections; used on its thread only.
  struct Loop {
    Loop(const Router& router, const TimeLimits& limits) : router(router), limits(limits) {}
    const Router& router;
    const TimeLimits& limits;
    SpareObjects<InFlight, kMaxSpareBuffers> spares;
  };

  // Serves the connection until it closes.
  static Awaitable<void> Serve(TcpSocket socket, Loop& loop, LoopConnections& connections);

 private:
  Connection(TcpSocket& socket, Loop& loop, LoopConnections& connections);
  // Gives the request state back to the loop, however the connection ended.
  ~Connection() override { ReleaseIdleStorage(); }

  // Where the connection is in its life.
  enum class Phase : std::uint8_t {
    kWaitingForRequest,  // idle, holding no buffers; a drain closes it
    kReadingHead,        // bytes of a request head have arrived
    kServing,            // a handler answers the request
    kRefusing,           // the request is answered with an error; the connection closes after
    kClosing,            // lingering close
  };

  // Whether the client asked for "100 Continue" before it sends the body.
  enum class InterimReply : std::uint8_t { kNotAsked, kOwed, kSent };

  // What one request has set; reset by value when the next head is read.
  struct RequestState {
    bool head_method = false;  // the request line asks for HEAD (known before the head is whole)
    InterimReply continue_reply = InterimReply::kNotAsked;
    bool body_failed = false;  // the body stream broke; the connection cannot be kept
    bool routed = false;       // a handler answers it (not the connection itself)
    bool answered = false;     // AnswerNow has completed the answer
    bool closes = false;       // the connection closes after the answer
    bool rest_kept = false;    // the socket was full: the answer's last bytes wait in `gathered`
  };

  enum class HeadOutcome { kRequest, kNeedMore, kClosed, kRefused };

  // Starts a request on the bytes buffered; kNeedMore when its head is not whole yet.
  HeadOutcome StartHead();
  // Takes what is buffered of the head.
  HeadOutcome TakeHead();
  // Reads the rest of a head that StartHead left incomplete (never kNeedMore).
  Awaitable<HeadOutcome> ReadRestOfHead();
  // Checks the request's framing and sets up the request and the writer for its answer:
  // 0 when it is answered (by the router when it sets `state_.routed`), else the status it
  // is refused with.
  unsigned StartRequest();
  // Replaces whatever a handler that threw had written with a 500.
  void AnswerFailure();
  // After the answer: whether the connection stays open (`keep_open`, as the answer left it).
  bool EndRequest(bool keep_open);
  Awaitable<void> Refuse(unsigned status);
  // Once the handler has returned and the request body is done with: decides whether the
  // connection stays open, completes the writer's answer with that, and hands it to the
  // socket when that needs no wait. True when the connection stays open; nullopt when
  // AnswerLater must be awaited to send the rest. AnswerLater also does all of it, after
  // FinishRequestBody, when AnswerNow was not called (the body was left unread).
  std::optional<bool> AnswerNow();
  Awaitable<bool> AnswerLater();
  // Whether the request ends the connection after its answer, whatever the answer.
  bool MustClose() const;
  // Whether the request body has bytes the handler left unread; FinishRequestBody discards
  // them, within bounds, before the answer goes out, so that a client that sends its whole
  // body before it reads cannot deadlock against a large answer, and the connection can
  // stay open. Most requests have none, and the check costs them no coroutine.
  bool RequestBodyLeft() const;
  Awaitable<void> FinishRequestBody();
  Awaitable<bool> ReadMore();
  // Gives the request state, trimmed, back to the loop for the next busy connection: an idle
  // connection holds none.
  void ReleaseIdleStorage();
  // Bytes received and not yet parsed, answers gathered and not yet sent.
  std::size_t Buffered() const { return in_flight_ ? in_flight_->buffer.size() : 0; }
  bool HoldsAnswers() const { return in_flight_ && !in_flight_->gathered.empty(); }
  // Reads what arrived after a readiness wait; false when nothing did (see peer_closed_).
  bool ReceiveAfterWait();
  // Reads without the kernel's receive times from now on (socket_receive.hpp).
  void StopReceiveTimes();
  // Sends what is held, then closes; with `linger`, after a lingering close (unless the
  // client has gone or timed out).
  Awaitable<void> Close(bool linger);
  WritableWait SendWait() { return {*this, loop_.limits.send, timed_out_}; }

  // LoopConnections::Member
  void OnDeadline() override;
  void OnDrain() override;

  // RequestBody
  Awaitable<std::size_t> Read(boost::asio::mutable_buffer out) override;
  std::optional<std::size_t> ReadNow(boost::asio::mutable_buffer out) override;
  bool failed() const override { return state_.body_failed; }

  // Sends what is gathered; false when the peer is gone.
  Awaitable<bool> Flush();

  TcpSocket& socket_;  // Serve's parameter, in the same coroutine frame
  Loop& loop_;
  std::unique_ptr<InFlight> in_flight_;  // from a request's first bytes until the connection idles
  RequestState state_{};
  Phase phase_ = Phase::kWaitingForRequest;
  // Bit-fields: every byte of the connection is held by each idle one.
  bool first_request_ : 1 = true;
  bool receive_times_ : 1 = true;  // reads take the receive time (from the listening socket)
  bool peer_closed_ = false;       // end of stream or a broken connection
  bool timed_out_ = false;
};

}  // namespace http
