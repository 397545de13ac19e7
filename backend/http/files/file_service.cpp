#include "http/files/file_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "http/files/byte_ranges.hpp"
#include "http/files/content_type.hpp"
#include "http/files/directory_listing.hpp"
#include "http/files/mime_sniff.hpp"
#include "http/files/preconditions.hpp"
#include "http/files/shared_listings.hpp"
#include "http/logging/log.hpp"
#include "http/request/url_path.hpp"
#include "http/response/error_reply.hpp"
#include "http/response/http_date.hpp"
#include "http/routing/redirect.hpp"
#include "http/server/limits.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using boost::beast::http::field;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  void Swap(UniqueFd& other) { std::swap(fd_, other.fd_); }

 private:
  int fd_ = -1;
};

// The part of a file response that is left to send once its head has been decided.
struct FileBody {
  enum class Kind { kNone, kWhole, kRanges, kListing };
  Kind kind = Kind::kNone;
  UniqueFd file;
  std::uint64_t size = 0;
  std::string_view type;
  std::vector<ByteRange> ranges;
  std::shared_ptr<const std::string> listing;  // shared with other requests (SharedListings)
};

// Answers an open failure where it arose. A name too long for the file system is the
// client's and names nothing that can exist: not found. A symbolic link loop (ELOOP) is a
// fault in the tree the operator put in place, not a missing file: like any other failure it
// is a 500, and logged, so that it is seen and mended rather than hidden behind a 404.
void AnswerOpenError(ResponseWriter& writer, const Request& request, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      ReplyWithError(writer, "404 page not found", 404);
      return;
    case EACCES:
    case EPERM:
      ReplyWithError(writer, "403 Forbidden", 403);
      return;
    default:
      LogLine("error opening " + request.path + ": " + std::strerror(error));
      ReplyWithError(writer, "500 Internal Server Error", 500);
  }
}

std::string_view LastSegment(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path.substr(path.rfind('/') + 1);
}

// A relative reference whose first segment holds a colon would read as a scheme.
std::string RelativeReference(std::string_view prefix, std::string_view segment,
                              std::string_view suffix) {
  std::string location(prefix);
  if (prefix.empty() && segment.find(':') != std::string_view::npos) location = "./";
  location.append(EscapePath(segment)).append(suffix);
  return location;
}

ConditionalHeaders ConditionalHeadersOf(const Request& request) {
  return {request.Header(field::if_match), request.Header(field::if_none_match),
          request.Header(field::if_modified_since), request.Header(field::if_unmodified_since),
          request.Header(field::if_range)};
}

std::string_view ContentTypeOf(std::string_view name, int fd, std::uint64_t size, bool& failed) {
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view type = ContentTypeByExtension(name.substr(dot));
    if (!type.empty()) return type;
  }
  char head[kSniffLength];
  ssize_t got = ::pread(fd, head, std::min<std::uint64_t>(size, sizeof head), 0);
  failed = got < 0;
  return SniffContentType({head, got < 0 ? 0 : static_cast<std::size_t>(got)});
}

// Answers 304 or 412 when the conditional headers say so; false when the representation
// is to be sent. Header fields already set (Last-Modified, Accept-Ranges) go with a 304.
bool AnsweredByPreconditions(ResponseWriter& writer, const Request& request,
                             const ConditionalHeaders& conditions,
                             const ResourceValidators& validators) {
  switch (EvaluatePreconditions(request.method, conditions, validators)) {
    case PreconditionOutcome::kNotModified:
      writer.WriteHeader(304);
      return true;
    case PreconditionOutcome::kPreconditionFailed:
      ReplyWithError(writer, "412 Precondition Failed", 412);
      return true;
    case PreconditionOutcome::kProceed:
      return false;
  }
  return false;
}

// RFC 9110 8.8.2.1: Last-Modified is never later than the response's own date, so a file
// stamped in the future gets the present; conditional requests compare the same value.
std::time_t LastModified(const struct stat& info) {
  return std::min(info.st_mtim.tv_sec, std::time(nullptr));
}

std::string MultipartBoundary() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.length - 1) + "/" + std::to_string(size);
}

asio::awaitable<void> SendRanges(ResponseWriter& writer, int fd, std::uint64_t size,
                                 std::string_view type, const std::vector<ByteRange>& ranges) {
  if (ranges.size() == 1) {
    writer.header().Set("Content-Range", ContentRange(ranges[0], size));
    writer.header().Set("Content-Type", type);
    writer.header().Set("Content-Length", std::to_string(ranges[0].length));
    writer.WriteHeader(206);
    co_await writer.SendFile(fd, ranges[0].first, ranges[0].length);
    co_return;
  }
  std::string boundary = MultipartBoundary();
  std::vector<std::string> part_heads;
  std::uint64_t length = 0;
  for (const ByteRange& range : ranges) {
    std::string head = part_heads.empty() ? "" : "\r\n";
    head.append("--").append(boundary).append("\r\nContent-Type: ").append(type);
    head.append("\r\nContent-Range: ").append(ContentRange(range, size)).append("\r\n\r\n");
    length += head.size() + range.length;
    part_heads.push_back(std::move(head));
  }
  std::string closing = "\r\n--" + boundary + "--\r\n";
  length += closing.size();
  writer.header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  writer.header().Set("Content-Length", std::to_string(length));
  writer.WriteHeader(206);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    writer.Write(part_heads[i]);
    if (!co_await writer.SendFile(fd, ranges[i].first, ranges[i].length)) co_return;
  }
  writer.Write(closing);
}

// Decides the head of the response for the regular file open in `body`, and what is left to
// send (body.kind stays kNone for an answer without a body, such as 304 or 416).
void AnswerRegularFile(ResponseWriter& writer, const Request& request, const struct stat& info,
                       std::string_view name, FileBody& body) {
  auto size = static_cast<std::uint64_t>(info.st_size);
  bool sniff_failed = false;
  std::string_view type = ContentTypeOf(name, body.file.get(), size, sniff_failed);
  if (sniff_failed) {
    ReplyWithError(writer, "500 Internal Server Error", 500);
    return;
  }
  HeaderMap& header = writer.header();
  std::time_t last_modified = LastModified(info);
  header.Set("Last-Modified", FormatHttpDate(last_modified));
  header.Set("Accept-Ranges", "bytes");

  ConditionalHeaders conditions = ConditionalHeadersOf(request);
  ResourceValidators validators{last_modified, {}};
  if (AnsweredByPreconditions(writer, request, conditions, validators)) return;
  body.size = size;
  body.type = type;
  auto range_header = request.Header(field::range);
  if (range_header && request.method == "GET" && IfRangeAllowsRange(conditions, validators)) {
    RangeRequest ranges = EvaluateRange(*range_header, size);
    if (ranges.decision == RangeDecision::kNotSatisfiable) {
      header.Set("Content-Range", "bytes */" + std::to_string(size));
      ReplyWithError(writer, "416 Range Not Satisfiable", 416);
      return;
    }
    if (ranges.decision == RangeDecision::kPartial) {
      body.ranges = std::move(ranges.ranges);
      body.kind = FileBody::Kind::kRanges;
      return;
    }
  }
  header.Set("Content-Type", type);
  header.Set("Content-Length", std::to_string(size));
  writer.WriteHeader(200);
  body.kind = FileBody::Kind::kWhole;
}

// Opens `file_name` as a regular file for AnswerRegularFile; false if it is not one.
bool OpenRegularFile(const char* file_name, int directory_fd, UniqueFd& file, struct stat& info) {
  file.Reset(directory_fd >= 0
                 ? ::openat(directory_fd, file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                 : ::open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

// The rendered listing of the open directory, or nullopt (logged) when it cannot be read.
std::optional<std::string> ReadListing(const Request& request, int directory_fd) {
  std::vector<DirectoryEntry> entries;
  int fd = ::dup(directory_fd);
  DIR* directory = fd < 0 ? nullptr : ::fdopendir(fd);
  bool failed = directory == nullptr;
  if (fd >= 0 && directory == nullptr) ::close(fd);
  while (!failed) {
    errno = 0;
    dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat target {};
      is_directory =
          ::fstatat(directory_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }
  int error = errno;
  if (directory != nullptr) ::closedir(directory);
  if (failed) {
    LogLine("error reading directory " + request.path + ": " + std::strerror(error));
    return std::nullopt;
  }
  return RenderDirectoryListing(std::move(entries));
}

// Answers with the directory's listing page; body.listing is left to send.
void ServeListing(ResponseWriter& writer, const Request& request, int directory_fd,
                  const struct stat& info, FileBody& body) {
  ResourceValidators validators{LastModified(info), {}};
  writer.header().Set("Last-Modified", FormatHttpDate(*validators.last_modified));
  if (AnsweredByPreconditions(writer, request, ConditionalHeadersOf(request), validators)) return;
  body.listing = SharedListings::Find(info);
  if (body.listing == nullptr) {
    std::optional<std::string> page = ReadListing(request, directory_fd);
    if (!page) {
      writer.header().Del("Last-Modified");
      ReplyWithError(writer, "Error reading directory", 500);
      return;
    }
    body.listing = std::make_shared<const std::string>(std::move(*page));
    SharedListings::Keep(info, body.listing);
  }
  writer.header().Set("Content-Type", "text/html; charset=utf-8");
  writer.header().Set("Content-Length", std::to_string(body.listing->size()));
  writer.WriteHeader(200);
  body.kind = FileBody::Kind::kListing;
}

// Everything but sending the body happens here, outside the coroutine: its frame stays small.
void AnswerFileRequest(std::string_view root, ResponseWriter& writer, const Request& request,
                       FileBody& body) {
  std::string_view path = request.path;
  if (path.ends_with("/index.html")) {
    Redirect(writer, request, "./");
    return;
  }
  if (path.find('\0') != std::string_view::npos) {
    ReplyWithError(writer, "404 page not found", 404);
    return;
  }
  // The router has cleaned the path: it holds no ".." segment, so it stays below root_.
  // Built in a buffer the thread keeps: nothing is awaited while it is in use.
  thread_local std::string file_name;
  file_name.assign(root).append(path);
  struct stat info {};
  if (path.ends_with('/')) {
    // Most directory requests are for an index page: try it before looking at the directory.
    std::size_t directory_length = file_name.size();
    file_name.append("index.html");
    if (OpenRegularFile(file_name.c_str(), -1, body.file, info)) {
      AnswerRegularFile(writer, request, info, "index.html", body);
      return;
    }
    // A trailing slash is left off so a file asked for as a directory is found, then redirected.
    file_name.resize(path.size() > 1 ? directory_length - 1 : directory_length);
  }
  // O_NONBLOCK: opening a FIFO someone left in the tree must not stall the event loop.
  UniqueFd file(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    AnswerOpenError(writer, request, errno);
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    if (!path.ends_with('/')) {
      Redirect(writer, request, RelativeReference("", LastSegment(path), "/"));
      return;
    }
    struct stat index_info {};
    if (OpenRegularFile("index.html", file.get(), body.file, index_info)) {
      AnswerRegularFile(writer, request, index_info, "index.html", body);
      return;
    }
    if (body.file.get() < 0 && errno != ENOENT) {
      AnswerOpenError(writer, request, errno);
      return;
    }
    ServeListing(writer, request, file.get(), info, body);
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    ReplyWithError(writer, "404 page not found",
                   404);  // devices, sockets and FIFOs are not content
    return;
  }
  if (path.ends_with('/')) {
    Redirect(writer, request, RelativeReference("../", LastSegment(path), ""));
    return;
  }
  body.file.Swap(file);
  AnswerRegularFile(writer, request, info, LastSegment(path), body);
}

}  // namespace

asio::awaitable<void> FileService::operator()(ResponseWriter& writer, Request& request) const {
  FileBody body;
  AnswerFileRequest(root_, writer, request, body);
  if (body.kind == FileBody::Kind::kWhole) {
    co_await writer.SendFile(body.file.get(), 0, body.size);
  } else if (body.kind == FileBody::Kind::kRanges) {
    co_await SendRanges(writer, body.file.get(), body.size, body.type, body.ranges);
  } else if (body.kind == FileBody::Kind::kListing) {
    std::string_view page = *body.listing;
    for (std::size_t sent = 0; sent < page.size(); sent += kListingSlice) {
      if (!co_await writer.SendBorrowed(page.substr(sent, kListingSlice))) break;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

}  // namespace http
