#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/async/awaitable.hpp"
#include "http/memory/spare_buffers.hpp"
#include "http/response/header_map.hpp"

namespace http {

// Where a response's bytes go; the connection implements it. Handlers never see it.
class ResponseSink {
 public:
  // Sends `head` then `body`; `more` says file bytes follow at once (so the kernel may
  // coalesce them into the same segments). False when the peer is gone.
  virtual Awaitable<bool> Send(std::string_view head, std::string_view body, bool more) = 0;
  // Keeps `head` then `body` to go out in one write with what follows, when more follows at
  // once (`more`, or answers to requests already received); false when they must go now,
  // with Send.
  virtual bool Gather(std::string_view head, std::string_view body, bool more) = 0;
  // What SendNow did with an answer's last bytes.
  enum class Handover : std::uint8_t {
    kSent,    // the socket took them all
    kKept,    // the socket was full: the rest is kept, and Flush must be awaited
    kFailed,  // the peer is gone
  };
  // Sends `head` then `body`, after answers gathered before them, without waiting: the last
  // bytes of an answer most often fit the socket at once, and then need no coroutine.
  virtual Handover SendNow(std::string_view head, std::string_view body) = 0;
  // Sends what SendNow kept; false when the peer is gone.
  virtual Awaitable<bool> Flush() = 0;
  // Sends `length` bytes of the open file `fd` from `offset` without copying them through
  // user space. False when the peer is gone or the file came up short.
  virtual Awaitable<bool> SendFile(int fd, std::uint64_t offset, std::uint64_t length) = 0;
  // Whether the request body has bytes the handler left unread. If so, FinishRequestBody is
  // awaited once before the head goes out: the request body ends there, what is left is
  // discarded, within bounds, so the connection can stay open. Most requests have none, and
  // the check costs them no coroutine.
  virtual bool RequestBodyLeft() = 0;
  virtual Awaitable<void> FinishRequestBody() = 0;
  // Whether the connection must close after this response; asked when the head is
  // serialized, after FinishRequestBody.
  virtual bool CloseAfterResponse() = 0;

 protected:
  ~ResponseSink() = default;
};

// The per-request handle through which a handler answers: header map, one status, body.
// Body bytes written with Write are collected and sent, with their Content-Length, when the
// handler returns; file bodies go straight from the file with SendFile.
class ResponseWriter {
 public:
  ResponseWriter(ResponseSink& sink, bool head_request, unsigned request_version)
      : sink_(&sink), head_request_(head_request), request_version_(request_version) {}

  // Makes the writer ready for the next response on the same connection; its buffers keep
  // their capacity, so a warm connection answers without allocating.
  void Reset(bool head_request, unsigned request_version);

  // Keeps the writer's buffers within `bounds` while the connection is idle.
  void TrimStorage(const SpareBounds& bounds);

  // Sends the responses to come to `sink`: a writer kept for later requests (see
  // SpareObjects) may serve another connection.
  void SendTo(ResponseSink& sink) { sink_ = &sink; }

  HeaderMap& header() { return header_; }

  // Header fields in wire form ("Name: value\r\n" each) that a handler keeps ready-made,
  // such as those it sends unchanged on every answer or those written once per file
  // version: they go out right after the status line, before the map's fields, with no
  // per-answer work. They must stay valid until WriteHeader; the map must not hold the same
  // names. Reset forgets them.
  void SetFixedFields(std::string_view fields) { fixed_fields_ = fields; }

  // Announces the body's length (Content-Length), set before WriteHeader by a handler that
  // knows it, without a trip through the map; a Content-Length in the map takes its place.
  // Null forgets it. Reset forgets it too.
  void SetContentLength(std::optional<std::uint64_t> length) { content_length_ = length; }

  // Fixes the status and the header fields; later calls and later header changes have no
  // effect on the response.
  void WriteHeader(unsigned status);
  // Appends body bytes, writing status 200 first if no status was written.
  void Write(std::string_view bytes);

  // Sends the head (with the handler's Content-Length), any bytes written so far, then
  // `length` bytes of `fd` from `offset`. May be called several times for one response.
  // False when the response could not be completed; the connection then closes.
  Awaitable<bool> SendFile(int fd, std::uint64_t offset, std::uint64_t length);
  // Like SendFile, with `bytes` that the caller keeps alive until this completes: a large
  // body goes out in pieces without being copied into the writer. The first piece goes out
  // with the head in one system call when nothing was written before it.
  Awaitable<bool> SendBorrowed(std::string_view bytes);

  // Makes `bytes` the body, sent with the head when the response is finished, without a copy
  // and without a send of the handler's own; `owner` keeps them alive until then. For a small
  // body already in memory: should the socket be full, what it does not take is copied to
  // wait. Not for use with Write, SendFile or SendBorrowed.
  void SetHeldBody(std::string_view bytes, std::shared_ptr<const void> owner) {
    held_body_ = bytes;
    held_body_owner_ = std::move(owner);
  }

  // Completes the response after the handler returned. False when the connection must close
  // (peer gone, or the body did not match the length announced).
  Awaitable<bool> Finish();
  // Completes it without waiting, when nothing must be waited for: no request body left
  // unread, and a socket that takes the last bytes at once. Otherwise nullopt, and Finish
  // must be awaited to complete it. Most answers end here, without a coroutine.
  std::optional<bool> FinishNow();

  bool status_written() const { return status_ != 0; }

 private:
  // Sends the head (once) and the bytes written so far; `more_follows` corks them.
  Awaitable<bool> SendWritten(bool more_follows);
  // Counts `length` more body bytes as sent; false when none may go (HEAD, a bodiless
  // status, failure, or more than the announced length, which fails the response).
  bool MaySendMore(std::uint64_t length);
  // Appends the framing fields (Content-Length, Connection) and the blank line.
  void CompleteHead(bool length_known);
  // Whether the request body must be finished (FinishRequestBody) before the head goes out.
  bool RequestBodyPending();
  // Whether the connection may stay open after the response, once all of it is sent.
  bool KeepsConnection();

  ResponseSink* sink_;
  bool head_request_;
  unsigned request_version_;
  unsigned status_ = 0;
  HeaderMap header_;
  std::string_view fixed_fields_;
  std::optional<std::uint64_t> content_length_;
  std::string head_;
  std::string body_;
  std::string_view held_body_;  // sent instead of body_ when set (see SetHeldBody)
  std::shared_ptr<const void> held_body_owner_;
  bool head_sent_ = false;
  bool request_body_settled_ = false;  // FinishRequestBody was awaited, or nothing was left
  bool flush_owed_ = false;            // SendNow kept the answer's last bytes
  bool close_ = false;
  bool failed_ = false;
  bool has_announced_length_ = false;
  std::uint64_t announced_length_ = 0;  // Content-Length of the head
  std::uint64_t sent_length_ = 0;       // body bytes sent so far
};

}  // namespace http
