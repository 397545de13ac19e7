#include "validity/check_validity.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "http/async/awaitable.hpp"
#include "http/response/error_reply.hpp"
#include "json/json_validator.hpp"
#include "json/json_writer.hpp"

namespace validity {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kMessage = "*********************";

// Every answer's fields, in wire form: built once, not through the header map per answer.
// Errors keep the CORS fields and take their own Content-Type.
constexpr std::string_view kAnswerFields =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: OPTIONS, POST, HEAD\r\n"
    "Access-Control-Allow-Headers: Access-Control-Allow-Headers, Origin,Accept, "
    "X-Requested-With, Content-Type, Access-Control-Request-Method, "
    "Access-Control-Request-Headers\r\n"
    "Content-Type: application/json\r\n";
constexpr std::string_view kCorsFields =
    kAnswerFields.substr(0, kAnswerFields.rfind("Content-Type: "));

void ReplyWithEndpointError(http::ResponseWriter& writer, std::string_view message,
                            unsigned status) {
  writer.SetFixedFields(kCorsFields);
  http::ReplyWithError(writer, message, status);
}

enum class BodyVerdict { kAccepted, kInvalid, kTooLarge };

// Checks the body's first JSON value as it streams in, reading no further than it goes, in
// `chunk`: each read is checked whole before the next, so one chunk serves every check of a
// loop.
class FirstValueCheck {
 public:
  explicit FirstValueCheck(std::span<char> chunk) : chunk_(chunk) {}

  // Reads what the body has at hand until a verdict, or until a read would have to wait
  // (nullopt): a small body needs no wait, and no coroutine.
  std::optional<BodyVerdict> ReadAtHand(http::RequestBody& body) {
    while (!verdict_) {
      std::optional<std::size_t> got = body.ReadNow(Space());
      if (!got) break;
      Take(*got, body);
    }
    return verdict_;
  }

  // Reads the rest of the body, waiting for it as it arrives.
  http::Awaitable<BodyVerdict> ReadRest(http::RequestBody& body) {
    while (!ReadAtHand(body)) Take(co_await body.Read(Space()), body);
    co_return *verdict_;
  }

 private:
  asio::mutable_buffer Space() const {
    return asio::buffer(chunk_.data(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(budget_, chunk_.size())));
  }

  // Takes `got` bytes just read into Space(); 0 when the body ended or broke.
  void Take(std::size_t got, const http::RequestBody& body) {
    if (got == 0) {
      if (body.failed()) {
        verdict_ = BodyVerdict::kInvalid;
        return;
      }
      validator_.Finish();
      Conclude();
      return;
    }
    budget_ -= got;
    validator_.Feed({static_cast<const char*>(Space().data()), got});
    if (validator_.status() != json::StreamValidator::Status::kNeedMore) {
      Conclude();
    } else if (auto kind = validator_.kind(); kind && !Acceptable(*kind)) {
      verdict_ = BodyVerdict::kInvalid;  // well-formed or not, it cannot be accepted
    } else if (budget_ == 0) {
      verdict_ = BodyVerdict::kTooLarge;
    }
  }

  void Conclude() {
    auto kind = validator_.kind();
    bool accepted = validator_.status() == json::StreamValidator::Status::kComplete && kind &&
                    Acceptable(*kind);
    verdict_ = accepted ? BodyVerdict::kAccepted : BodyVerdict::kInvalid;
  }

  static bool Acceptable(json::ValueKind kind) {
    return kind == json::ValueKind::kObject || kind == json::ValueKind::kNull;
  }

  std::span<char> chunk_;
  json::StreamValidator validator_;
  std::uint64_t budget_ = kMaxJsonBodyBytes;
  std::optional<BodyVerdict> verdict_;
};

}  // namespace

http::Awaitable<void> ValidityEndpoint::operator()(http::ResponseWriter& writer,
                                                   http::Request& request) {
  if (request.method == http::Method::kHead || request.method == http::Method::kOptions) {
    writer.SetFixedFields(kAnswerFields);
    writer.WriteHeader(200);
    co_return;
  }
  if (request.method != http::Method::kPost) {
    ReplyWithEndpointError(writer, "Method not allowed", 400);
    co_return;
  }
  FirstValueCheck check(chunk_);
  std::optional<BodyVerdict> verdict = check.ReadAtHand(*request.body);
  if (!verdict) verdict = co_await check.ReadRest(*request.body);
  switch (*verdict) {
    case BodyVerdict::kInvalid:
      ReplyWithEndpointError(writer, "Invalid json input", 400);
      co_return;
    case BodyVerdict::kTooLarge:
      ReplyWithEndpointError(writer, "Request body too large", 413);
      co_return;
    case BodyVerdict::kAccepted:
      break;
  }
  // The message never changes, so neither does its JSON form.
  static const std::string reply = [] {
    std::string line;
    json::AppendCompactObjectLine(line, {{"message", kMessage}});
    return line;
  }();
  writer.SetFixedFields(kAnswerFields);
  writer.WriteHeader(200);
  writer.Write(reply);
}

}  // namespace validity
