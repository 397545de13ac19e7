#include "http/response/response_writer.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cstring>
#include <iterator>

#include "http/memory/spare_buffers.hpp"
#include "http/response/status_text.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
  // Written back to front: a body length is a few digits, and this is every answer's.
  char digits[20];
  char* first = std::end(digits);
  // The loop runs at least once, so 0 gives "0"; 206 is stored as 6, 0, 2 from the end backwards.
  // Twenty characters fit the largest 64-bit value.
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(first, std::end(digits));
}

void AppendStatusLine(std::string& out, unsigned status) {
  // The statuses of nearly every answer, written whole.
  if (status == 200) {
    out.append("HTTP/1.1 200 OK\r\n");
  } else if (status == 304) {
    out.append("HTTP/1.1 304 Not Modified\r\n");
  } else {
    out.append("HTTP/1.1 ");
    AppendNumber(out, status);
    out.push_back(' ');
    out.append(StatusText(status)).append("\r\n");
  }
}

// Field values never carry line breaks onto the wire, whatever a handler put in them.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  // An offset, not a pointer, because the append below may reallocate the string.
  const std::size_t start = out.size();
  out.append(value);
  // One pass over the copy: values are short, and each byte is tested once.
  for (char* byte = out.data() + start; byte != out.data() + out.size(); ++byte) {
    if (*byte == '\r' || *byte == '\n' || *byte == '\0') *byte = ' ';
  }
  out.append("\r\n");
}

bool HasCloseToken(std::string_view value) {
  for (auto token : boost::beast::http::token_list(value)) {
    if (boost::beast::iequals(token, "close")) return true;
  }
  return false;
}

}  // namespace

void ResponseWriter::Reset(bool head_request, unsigned request_version) {
  head_request_ = head_request;
  request_version_ = request_version;
  status_ = 0;
  close_asked_ = false;
  header_.Clear();
  fixed_fields_ = {};
  content_length_.reset();
  map_length_.reset();
  head_.clear();
  body_.clear();
  pieces_.clear();
  pieces_length_ = 0;
  from_file_ = false;
  owners_.clear();
}

void ResponseWriter::TrimStorage(const SpareBounds& bounds) {
  header_.TrimStorage(bounds);
  KeepWithin(bounds, head_, body_, pieces_, owners_);
}

void ResponseWriter::WriteHeader(unsigned status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  // The head is fixed now: later header changes must not reach the client.
  head_.clear();
  AppendStatusLine(head_, status);
  head_.append(fixed_fields_);
  // Framing fields are the writer's to set; a handler's value for them is read, not copied.
  std::optional<std::string_view> date;
  for (std::size_t i = 0; i < header_.size(); ++i) {
    auto [name, value] = header_[i];
    if (name == "Content-Length") {
      map_length_ = ParseDecimal<std::uint64_t>(value);
    } else if (name == "Connection") {
      close_asked_ = close_asked_ || HasCloseToken(value);
    } else if (name == "Date") {
      date = date.value_or(value);
    } else if (name != "Transfer-Encoding") {
      AppendField(head_, name, value);
    }
  }
  if (date) {
    AppendField(head_, "Date", *date);
  } else {
    head_.append("Date: ").append(date_.Now()).append("\r\n");  // the server's own text
  }
}

void ResponseWriter::Append(BodyPiece piece, std::uint64_t length,
                            std::shared_ptr<const void> owner) {
  if (status_ == 0) WriteHeader(200);
  if (StatusForbidsBody(status_) || length == 0) return;
  pieces_length_ += length;
  if (owner != nullptr && (owners_.empty() || owners_.back() != owner)) {
    owners_.push_back(std::move(owner));
  }
  pieces_.push_back(piece);
}

void ResponseWriter::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  if (StatusForbidsBody(status_) || bytes.empty()) return;
  // Consecutive writes make one piece; it is found in body_ once body_ stops growing.
  if (pieces_.empty() || pieces_.back().fd != kWrittenBytes) {
    pieces_.push_back({.bytes = {}, .fd = kWrittenBytes, .offset = body_.size(), .length = 0});
  }
  pieces_.back().length += bytes.size();
  pieces_length_ += bytes.size();
  body_.append(bytes);
}

void ResponseWriter::WriteShared(std::string_view bytes, std::shared_ptr<const void> owner) {
  Append({.bytes = bytes}, bytes.size(), std::move(owner));
}

void ResponseWriter::WriteFile(int fd, std::uint64_t offset, std::uint64_t length,
                               std::shared_ptr<const void> owner) {
  from_file_ = from_file_ || length != 0;
  Append({.bytes = {}, .fd = fd, .offset = offset, .length = length}, length, std::move(owner));
}

void ResponseWriter::CutBodyAt(std::uint64_t length) {
  for (BodyPiece& piece : pieces_) {
    if (piece.fd == kWrittenBytes) {
      piece.bytes = std::string_view(body_.data() + piece.offset, piece.length);
      piece.fd = -1;
    }
  }
  if (length >= pieces_length_) return;
  std::size_t kept = 0;
  for (; kept < pieces_.size() && length != 0; ++kept) {
    BodyPiece& piece = pieces_[kept];
    if (piece.from_file()) {
      piece.length = std::min(piece.length, length);
      length -= piece.length;
    } else {
      piece.bytes = piece.bytes.substr(0, length);
      length -= piece.bytes.size();
    }
  }
  pieces_.resize(kept);
}

Answer ResponseWriter::Complete(bool close) {
  if (status_ == 0) WriteHeader(200);
  if (const std::optional<std::uint64_t> announced = AnnouncedLength()) {
    head_.append("Content-Length: ");
    AppendNumber(head_, *announced);
    head_.append("\r\n");
    CutBodyAt(*announced);  // more would be taken for the next answer
  }
  if (close) {
    head_.append("Connection: close\r\n\r\n");
  } else if (request_version_ < 11) {
    head_.append("Connection: keep-alive\r\n\r\n");
  } else {
    head_.append("\r\n");
  }
  if (head_request_ || StatusForbidsBody(status_))
    return {.head = head_, .body = {}, .in_memory = true};
  return {.head = head_, .body = pieces_, .in_memory = !from_file_};
}

}  // namespace http
