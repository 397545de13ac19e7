#include "validity/check_validity.hpp"

#include <array>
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

// Reads the body only as far as its first JSON value goes, checking it as it streams in.
http::Awaitable<BodyVerdict> ReadFirstJsonValue(http::RequestBody& body) {
  // One buffer per thread is enough: each chunk is fully checked before the next read.
  thread_local std::array<char, 8192> chunk;
  json::StreamValidator validator;
  std::uint64_t budget = kMaxJsonBodyBytes;
  while (validator.status() == json::StreamValidator::Status::kNeedMore) {
    if (auto kind = validator.kind();
        kind && *kind != json::ValueKind::kObject && *kind != json::ValueKind::kNull) {
      co_return BodyVerdict::kInvalid;  // well-formed or not, it cannot be accepted
    }
    if (budget == 0) co_return BodyVerdict::kTooLarge;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(budget, chunk.size()));
    std::size_t got = co_await body.Read(asio::buffer(chunk.data(), want));
    if (got == 0) {
      if (body.failed()) co_return BodyVerdict::kInvalid;
      validator.Finish();
      break;
    }
    budget -= got;
    validator.Feed({chunk.data(), got});
  }
  auto kind = validator.kind();
  bool accepted = validator.status() == json::StreamValidator::Status::kComplete &&
                  (kind == json::ValueKind::kObject || kind == json::ValueKind::kNull);
  co_return accepted ? BodyVerdict::kAccepted : BodyVerdict::kInvalid;
}

}  // namespace

http::Awaitable<void> CheckValidity(http::ResponseWriter& writer, http::Request& request) {
  if (request.method == "HEAD" || request.method == "OPTIONS") {
    writer.SetFixedFields(kAnswerFields);
    writer.WriteHeader(200);
    co_return;
  }
  if (request.method != "POST") {
    ReplyWithEndpointError(writer, "Method not allowed", 400);
    co_return;
  }
  switch (co_await ReadFirstJsonValue(*request.body)) {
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
