#include "http/response/response_writer.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <charconv>
#include <cstring>
#include <iterator>

#include "http/async/awaitable.hpp"
#include "http/memory/spare_buffers.hpp"
#include "http/response/date_cache.hpp"
#include "http/response/status_text.hpp"

namespace http {
namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
  // Written back to front: a body length is a few digits, and this is every answer's.
  char digits[20];
  char* first = std::end(digits);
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
  const std::size_t start = out.size();
  out.append(value);
  // One pass over the copy: values are short, and each byte is tested once.
  for (char* byte = out.data() + start; byte != out.data() + out.size(); ++byte) {
    if (*byte == '\r' || *byte == '\n' || *byte == '\0') *byte = ' ';
  }
  out.append("\r\n");
}

std::optional<std::uint64_t> ParseLength(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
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
  header_.Clear();
  fixed_fields_ = {};
  content_length_.reset();
  head_.clear();
  body_.clear();
  held_body_ = {};
  held_body_owner_.reset();
  head_sent_ = request_body_settled_ = flush_owed_ = close_ = failed_ = has_announced_length_ =
      false;
  announced_length_ = sent_length_ = 0;
}

void ResponseWriter::TrimStorage(const SpareBounds& bounds) {
  held_body_owner_.reset();
  header_.TrimStorage(bounds);
  KeepWithin(bounds, head_, body_);
}

void ResponseWriter::WriteHeader(unsigned status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  // The head is fixed now: later header changes must not reach the client.
  head_.clear();
  AppendStatusLine(head_, status);
  head_.append(fixed_fields_);
  if (content_length_ && !StatusForbidsBody(status)) {
    announced_length_ = *content_length_;
    has_announced_length_ = true;
  }
  // Framing fields are the writer's to set; a handler's value for them is read, not copied.
  std::optional<std::string_view> date;
  for (std::size_t i = 0; i < header_.size(); ++i) {
    auto [name, value] = header_[i];
    if (name == "Content-Length") {
      if (auto length = ParseLength(value); length && !StatusForbidsBody(status)) {
        announced_length_ = *length;
        has_announced_length_ = true;
      }
    } else if (name == "Connection") {
      close_ = close_ || HasCloseToken(value);
    } else if (name == "Date") {
      date = date.value_or(value);
    } else if (name != "Transfer-Encoding") {
      AppendField(head_, name, value);
    }
  }
  if (date) {
    AppendField(head_, "Date", *date);
  } else {
    head_.append("Date: ").append(CurrentHttpDate()).append("\r\n");  // the server's own text
  }
}

void ResponseWriter::Write(std::string_view bytes) {
  if (status_ == 0) WriteHeader(200);
  if (StatusForbidsBody(status_)) return;
  body_.append(bytes);
}

void ResponseWriter::CompleteHead(bool length_known) {
  if (!StatusForbidsBody(status_)) {
    if (!has_announced_length_ && length_known) {
      announced_length_ = body_.size();
      has_announced_length_ = true;
    }
    if (has_announced_length_) {
      head_.append("Content-Length: ");
      AppendNumber(head_, announced_length_);
      head_.append("\r\n");
    } else {
      close_ = true;  // the body's end can only be told by closing
    }
  }
  close_ = close_ || sink_->CloseAfterResponse();
  if (close_) head_.append("Connection: close\r\n");
  if (!close_ && request_version_ < 11) head_.append("Connection: keep-alive\r\n");
  head_.append("\r\n");
}

Awaitable<bool> ResponseWriter::SendWritten(bool more_follows) {
  if (status_ == 0) WriteHeader(200);
  if (failed_) co_return false;
  // MSG_MORE only when body bytes really follow: a corked head waits for the kernel's timer.
  bool body_follows = !head_request_ && !StatusForbidsBody(status_) && more_follows;
  if (!head_sent_) {
    if (sink_->RequestBodyLeft()) co_await sink_->FinishRequestBody();
    CompleteHead(false);
    head_sent_ = true;
    std::string_view body = head_request_ ? std::string_view() : std::string_view(body_);
    sent_length_ += body.size();
    failed_ = !sink_->Gather(head_, body, body_follows) &&
              !co_await sink_->Send(head_, body, body_follows);
    body_.clear();
  } else if (!body_.empty() && !head_request_) {
    sent_length_ += body_.size();
    failed_ =
        !sink_->Gather({}, body_, body_follows) && !co_await sink_->Send({}, body_, body_follows);
    body_.clear();
  }
  co_return !failed_;
}

bool ResponseWriter::MaySendMore(std::uint64_t length) {
  if (failed_ || head_request_ || StatusForbidsBody(status_)) return false;
  if (has_announced_length_ && sent_length_ + length > announced_length_) {
    failed_ = true;  // more than announced would corrupt the next response on the connection
    return false;
  }
  sent_length_ += length;
  return true;
}

Awaitable<bool> ResponseWriter::SendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  bool more_follows = length != 0;
  bool head_sent = co_await SendWritten(more_follows);
  if (!head_sent) co_return false;
  if (!MaySendMore(length)) co_return !failed_;
  failed_ = !co_await sink_->SendFile(fd, offset, length);
  co_return !failed_;
}

Awaitable<bool> ResponseWriter::SendBorrowed(std::string_view bytes) {
  if (!head_sent_ && body_.empty()) {
    // Nothing written yet: the bytes go out with the head, in one system call.
    if (status_ == 0) WriteHeader(200);
    if (failed_) co_return false;
    if (sink_->RequestBodyLeft()) co_await sink_->FinishRequestBody();
    CompleteHead(false);
    head_sent_ = true;
    const std::string_view body = MaySendMore(bytes.size()) ? bytes : std::string_view();
    const bool sent = sink_->Gather(head_, body, false) || co_await sink_->Send(head_, body, false);
    failed_ = failed_ || !sent;
    co_return !failed_;
  }
  bool more_follows = !bytes.empty();
  bool head_sent = co_await SendWritten(more_follows);
  if (!head_sent) co_return false;
  if (!MaySendMore(bytes.size())) co_return !failed_;
  failed_ = !sink_->Gather({}, bytes, false) && !co_await sink_->Send({}, bytes, false);
  co_return !failed_;
}

Awaitable<bool> ResponseWriter::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (failed_) co_return false;
  if (RequestBodyPending()) co_await sink_->FinishRequestBody();
  request_body_settled_ = true;
  if (std::optional<bool> finished = FinishNow()) co_return *finished;
  failed_ = !co_await sink_->Flush();
  co_return KeepsConnection();
}

std::optional<bool> ResponseWriter::FinishNow() {
  if (flush_owed_ || RequestBodyPending()) return std::nullopt;
  if (status_ == 0) WriteHeader(200);
  if (failed_) return false;
  std::string_view body = held_body_owner_ ? held_body_ : std::string_view(body_);
  if (head_request_) body = {};
  if (has_announced_length_ && !head_request_) {
    // Never send more than announced; fewer bytes leave the client waiting, so close after.
    if (sent_length_ + body.size() > announced_length_) {
      body = body.substr(0, announced_length_ - sent_length_);
    }
  }
  std::string_view head;
  if (!head_sent_) {
    CompleteHead(true);
    head_sent_ = true;
    head = head_;
  }
  ResponseSink::Handover handover = ResponseSink::Handover::kSent;
  if (!head.empty() || !body.empty()) {
    sent_length_ += body.size();
    if (!sink_->Gather(head, body, false)) handover = sink_->SendNow(head, body);
  }
  held_body_owner_.reset();  // its bytes are sent, or copied to go out later
  if (handover == ResponseSink::Handover::kKept) {
    flush_owed_ = true;
    return std::nullopt;
  }
  failed_ = handover == ResponseSink::Handover::kFailed;
  return KeepsConnection();
}

bool ResponseWriter::RequestBodyPending() {
  return !head_sent_ && !request_body_settled_ && sink_->RequestBodyLeft();
}

bool ResponseWriter::KeepsConnection() {
  if (has_announced_length_ && !head_request_ && sent_length_ != announced_length_) {
    close_ = true;
  }
  return !failed_ && !close_;
}

}  // namespace http
