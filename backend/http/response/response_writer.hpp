#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/memory/spare_buffers.hpp"
#include "http/response/date_cache.hpp"
#include "http/response/header_map.hpp"
#include "http/response/status_text.hpp"

namespace http {

// One piece of an answer's body, in the order sent: bytes in memory, or `length` bytes of
// the open file `fd` from `offset`, sent from the file without a copy through user space.
struct BodyPiece {
  std::string_view bytes;
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  bool from_file() const { return fd >= 0; }
};

// An answer as it goes on the wire: its head, whole, then its body's pieces.
struct Answer {
  std::string_view head;
  std::span<const BodyPiece> body;  // none for HEAD and for statuses without a body
  bool in_memory = true;            // no piece comes from a file
};

// The per-request handle through which a handler describes its answer: one status, the
// header map, the body as pieces. It sends nothing: once the handler has returned, the
// connection decides from the request and from the answer (MustClose) whether the connection
// stays open, completes the head with that (Complete) and sends it. So a handler never waits
// on the client, and what it wrote can still be replaced by an error answer until it returns.
class ResponseWriter {
 public:
  explicit ResponseWriter(bool head_request = false, unsigned request_version = 11)
      : head_request_(head_request), request_version_(request_version) {}

  // Makes the writer ready for the next response on the same connection; its buffers keep
  // their capacity, so a warm connection answers without allocating.
  void Reset(bool head_request, unsigned request_version);

  // Lets go of what kept the answer's borrowed bytes alive: the connection calls it once the
  // answer is sent, so nothing an answer borrowed outlives its send.
  void Release() { owners_.clear(); }

  // Keeps the writer's buffers within `bounds` while the connection is idle.
  void TrimStorage(const SpareBounds& bounds);

  HeaderMap& header() { return header_; }

  // Header fields in wire form ("Name: value\r\n" each) that a handler keeps ready-made,
  // such as those it sends unchanged on every answer or those written once per file
  // version: they go out right after the status line, before the map's fields, with no
  // per-answer work. They must stay valid until WriteHeader; the map must not hold the same
  // names. Reset forgets them.
  void SetFixedFields(std::string_view fields) { fixed_fields_ = fields; }

  // Announces the body's length (Content-Length), set before WriteHeader by a handler that
  // knows it, without a trip through the map; a Content-Length in the map takes its place,
  // and without either the body's own length is announced. Null forgets it, as does Reset.
  void SetContentLength(std::optional<std::uint64_t> length) { content_length_ = length; }

  // Fixes the status and the header fields; later calls and later header changes have no
  // effect on the response.
  void WriteHeader(unsigned status);

  // Append to the body, writing status 200 first if no status was written: `bytes` copied;
  // or `bytes` that `owner` keeps alive until the answer is sent, not copied; or `length`
  // bytes of the open file `fd` from `offset`, which `owner` keeps open until then.
  void Write(std::string_view bytes);
  void WriteShared(std::string_view bytes, std::shared_ptr<const void> owner);
  void WriteFile(int fd, std::uint64_t offset, std::uint64_t length,
                 std::shared_ptr<const void> owner);

  // For the connection, once the handler has returned. Whether the answer itself ends the
  // connection: the handler asked to close, or the body is shorter than the length
  // announced, so that its end could not be told otherwise.
  bool MustClose() {
    if (status_ == 0) WriteHeader(200);
    // A body shorter than announced leaves the client waiting for the rest: closing ends it.
    const std::optional<std::uint64_t> announced = AnnouncedLength();
    return close_asked_ || (announced && !head_request_ && pieces_length_ < *announced);
  }
  // Completes the head: its Content-Length, and the Connection field for `close` and the
  // request's version. The answer stays valid until Release or Reset.
  Answer Complete(bool close);

 private:
  // A piece written with Write: bytes of body_, from `offset`.
  static constexpr int kWrittenBytes = -2;

  void Append(BodyPiece piece, std::uint64_t length, std::shared_ptr<const void> owner);
  // Makes the pieces written with Write views of body_, and drops what lies past `length`.
  void CutBodyAt(std::uint64_t length);
  // The body's length as announced: the map's or the handler's Content-Length, or the
  // pieces' own. None for a status without a body.
  std::optional<std::uint64_t> AnnouncedLength() const {
    if (StatusForbidsBody(status_)) return std::nullopt;
    return map_length_ ? map_length_ : content_length_ ? content_length_ : pieces_length_;
  }

  bool head_request_;
  unsigned request_version_;
  unsigned status_ = 0;
  bool close_asked_ = false;  // the handler's Connection field said "close"
  HeaderMap header_;
  std::string_view fixed_fields_;
  std::optional<std::uint64_t> content_length_;  // the handler's (SetContentLength)
  std::optional<std::uint64_t> map_length_;      // the map's Content-Length, read at WriteHeader
  std::string head_;
  std::string body_;  // the bytes given to Write
  std::vector<BodyPiece> pieces_;
  std::uint64_t pieces_length_ = 0;
  bool from_file_ = false;                           // a piece is a file's range
  std::vector<std::shared_ptr<const void>> owners_;  // of the pieces not copied
  DateCache date_;                                   // the server's Date, made once a second
};

}  // namespace http
