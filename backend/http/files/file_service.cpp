// One request to the file service, in the order AnswerFileRequest answers it:
//
//   path -> name below the root -> open it (for a directory, its index page first)
//        -> URL rules (one URL per file or directory: redirect the others)
//        -> representation (the file, the index page, or the directory's listing)
//        -> content coding (the file's bytes, a precompressed sibling, or an encoded form)
//        -> the answer's fields (one list, answer_fields.hpp)
//        -> conditional step (304, 412) -> range step (200, 206, 416)
//        -> the fields of that status, from the list by one rule -> send
//
// Every file and listing answer takes this one path; what makes the common answer cheap is
// kept per file version on its open-file entry (open_file.hpp): the list of its 200, written
// out once, which serves whenever this answer's list is that very one.
//
// Everything before sending happens outside the coroutine, so its frame stays small; the
// coroutine only sends what is left.
#include "http/files/file_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "http/async/awaitable.hpp"
#include "http/files/answer/byte_ranges.hpp"
#include "http/files/answer/directory_listing.hpp"
#include "http/files/answer/preconditions.hpp"
#include "http/files/answer/representation.hpp"
#include "http/files/answer_fields.hpp"
#include "http/files/coding_selection.hpp"
#include "http/files/file_context.hpp"
#include "http/files/version/unique_fd.hpp"
#include "http/files/version/version_memo.hpp"
#include "http/logging/log.hpp"
#include "http/request/url_path.hpp"
#include "http/response/error_reply.hpp"
#include "http/response/http_date.hpp"
#include "http/response/redirect.hpp"

namespace http {
namespace {

// The page a directory is answered with when it holds one.
constexpr std::string_view kIndexName = "index.html";

// A file answer opens its file again this many times at most while versions keep changing
// under its hashing (each open finds a newer one); past that it is answered 503.
constexpr int kTagRounds = 4;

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

// RFC 9110 8.8.2.1: "If the last modification time is derived from implementation-specific
// metadata that evaluates to some time in the future, according to the origin server's clock,
// then the origin server MUST replace that value with the message origination date."
// Conditional requests compare the same value.
std::time_t LastModified(const struct stat& info) {
  return std::min(info.st_mtim.tv_sec, std::time(nullptr));
}

// What a request path names, opened.
struct Opened {
  std::shared_ptr<const OpenFile> file;  // a regular file, from the loop's open files, or
  UniqueFd fd;                           // anything else (a directory, a FIFO)
  struct stat info {};
  int error = 0;          // why it could not be opened
  bool is_index = false;  // `file` is the index page of the directory the path names
  int index_error = 0;    // why the directory's index page could not be opened
};

// Opens what `file_name` (a root of `root_length` characters and a request path) names into
// `opened`; returns 0 or the errno value of the failure. Regular files come from the loop's
// open files, checked against a stat of the name (or one taken after the request arrived at
// `received`).
int OpenName(OpenFileCache& files, const std::string& file_name, std::size_t root_length,
             std::chrono::system_clock::time_point received, Opened& opened) {
  if (int error = files.Open(file_name, root_length, opened.info, opened.file, received);
      error != 0 || opened.file) {
    return error;
  }
  // O_NONBLOCK: opening a FIFO someone left in the tree must not stall the event loop.
  opened.fd.Reset(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (opened.fd.get() < 0 || ::fstat(opened.fd.get(), &opened.info) != 0) {
    opened.fd.Reset(-1);
    return errno;
  }
  if (!S_ISREG(opened.info.st_mode)) return 0;
  opened.fd.Reset(-1);  // a regular file again since the stat
  return files.Open(file_name, root_length, opened.info, opened.file);
}

// Maps `path` to a name below `root`, built in `file_name`, and opens it. For a path ending
// in a slash the index page is tried first, by its full name: most requests for a directory
// are for it, and it is looked up only this once. Why that failed decides later whether the
// directory is listed.
void Open(OpenFileCache& files, std::string& file_name, std::string_view root,
          std::string_view path, std::chrono::system_clock::time_point received, Opened& opened) {
  // The router has cleaned the path: it holds no ".." segment, so it stays below root.
  file_name.assign(root).append(path);
  if (path.ends_with('/')) {
    std::size_t directory_length = file_name.size();
    file_name.append(kIndexName);
    // Anything but a regular file of that name (a directory, a FIFO) counts as absent.
    opened.index_error = OpenName(files, file_name, root.size(), received, opened);
    opened.is_index = opened.index_error == 0 && opened.file != nullptr;
    if (opened.is_index) return;
    if (opened.index_error == 0) opened.index_error = ENOENT;
    opened.fd.Reset(-1);
    // A trailing slash is left off so a file asked for as a directory is found, then
    // redirected.
    file_name.resize(path.size() > 1 ? directory_length - 1 : directory_length);
  }
  opened.error = OpenName(files, file_name, root.size(), received, opened);
}

// One URL for each thing served: a directory's ends in a slash, a file's does not. Answers a
// request for any other URL, or for what is not content, and returns true then.
bool AnsweredByUrlRules(ResponseWriter& writer, const Request& request, const Opened& opened) {
  std::string_view path = request.path;
  if (S_ISDIR(opened.info.st_mode)) {
    if (path.ends_with('/')) return false;
    Redirect(writer, RelativeReference("", LastSegment(path), "/"), request.raw_query);
    return true;
  }
  if (!S_ISREG(opened.info.st_mode)) {
    ReplyWithError(writer, "404 page not found",
                   404);  // devices, sockets and FIFOs are not content
    return true;
  }
  if (!path.ends_with('/') || opened.is_index) return false;
  Redirect(writer, RelativeReference("../", LastSegment(path), ""), request.raw_query);
  return true;
}

// The open regular file `file`, whose metadata is `info`.
void DescribeFile(std::shared_ptr<const OpenFile> file, const struct stat& info,
                  Representation& representation) {
  representation.type = file->type;
  representation.size = static_cast<std::uint64_t>(info.st_size);
  representation.validators.last_modified = LastModified(info);
  if (file->version.modified.tv_sec == *representation.validators.last_modified) {
    representation.validators.last_modified_text = file->fields.last_modified;
  }
  representation.file = std::move(file);
  representation.accepts_ranges = true;
}

// A directory without an index page, whose listing is read once it is known to be sent.
// It goes out in identity and without an entity-tag: it is rendered from the directory on
// demand, so an encoded form would cost an encoding per render and a tag a hash of the page;
// the directory's modification time validates it.
void DescribeListing(const struct stat& info, Representation& representation) {
  representation.validators.last_modified = LastModified(info);
  representation.type = "text/html; charset=utf-8";
  representation.cache_control = FinalCacheControl(representation.type, false);
}

// The fields of the answer: one list, from the representation's values.
AnswerFields FieldsOf(const Representation& representation, std::string& date) {
  const ResourceValidators& validators = representation.validators;
  std::string_view last_modified = validators.last_modified_text;
  if (validators.last_modified && last_modified.empty()) {
    date = FormatHttpDate(*validators.last_modified);
    last_modified = date;
  }
  return {.last_modified = last_modified,
          .accepts_ranges = representation.accepts_ranges,
          .etag = validators.etag,
          .varies_by_coding = representation.varies_by_coding,
          .cache_control = CacheControlOf(representation.cache_control, representation.provisional),
          .content_range = {},
          .content_encoding = CodingName(representation.coding),
          .content_type = representation.type};
}

// The answer's fields until its head is written; not kept while its bytes are sent, so the
// sending coroutine's frame, alive for every request in flight, does not hold them.
struct AnswerHead {
  AnswerFields fields;  // of its 200; each status's follow from them
  std::string date;     // a Last-Modified formatted for this answer
  std::string written;  // the fields, when written for this answer
};

// Gives the writer the fields of the answer of `status`, from the answer's list: its entry's
// written text when the list is the entry's own, else written for this answer.
void SetFields(ResponseWriter& writer, const Representation& representation, AnswerHead& head,
               unsigned status) {
  const OpenFile* file = representation.file.get();
  const WrittenFields* kept =
      file == nullptr ? nullptr
                      : &file->fields.written[static_cast<std::size_t>(representation.coding)];
  writer.SetFixedFields(FieldsText(head.fields, status, kept, head.written));
}

// The listing page of `directory`, shared through the loop's `listings`, becomes the answer's
// content; false when the directory could not be read, answered 500 without the
// Last-Modified of a page it could not make.
bool ReadListing(ResponseWriter& writer, const Request& request, SharedListings& listings,
                 int directory, const struct stat& info, Representation& representation,
                 AnswerHead& head) {
  int error = 0;
  representation.held_bytes = ListingPage(listings, directory, info, error);
  if (representation.held_bytes == nullptr) {
    LogLine("error reading directory " + request.path + ": " + std::strerror(error));
    head.fields.last_modified = {};
    SetFields(writer, representation, head, 500);
    ReplyWithError(writer, "Error reading directory", 500);
    return false;
  }
  representation.size = representation.held_bytes->size();
  return true;
}

// Answers `request`, or returns the file whose version's tag is being made: nothing is
// answered until it is.
std::shared_ptr<const OpenFile> AnswerFileRequest(LoopFiles& files, std::string_view root,
                                                  ResponseWriter& writer, const Request& request) {
  std::string_view path = request.path;
  // An index page has one URL: its directory's.
  if (path.ends_with(kIndexName) &&
      path.substr(0, path.size() - kIndexName.size()).ends_with('/')) {
    Redirect(writer, "./", request.raw_query);
    return nullptr;
  }
  if (path.find('\0') != std::string_view::npos) {
    ReplyWithError(writer, "404 page not found", 404);
    return nullptr;
  }

  Opened opened;
  Open(files.open_files, files.file_name, root, path, request.received_at, opened);
  if (opened.error != 0) {
    AnswerOpenError(writer, request, opened.error);
    return nullptr;
  }
  if (AnsweredByUrlRules(writer, request, opened)) return nullptr;

  Representation representation;
  UniqueFd directory;  // a directory without an index page, open until its listing is read
  if (!S_ISDIR(opened.info.st_mode)) {
    DescribeFile(std::move(opened.file), opened.info, representation);
    SelectCoding(files, request, root, opened.is_index ? kIndexName : "", opened.info,
                 representation);
    if (OpenFileCache::Untagged(*representation.file)) {
      return std::move(representation.file);  // the file or the sibling chosen
    }
  } else if (opened.index_error == ENOENT) {
    directory = std::move(opened.fd);
    DescribeListing(opened.info, representation);
  } else {
    AnswerOpenError(writer, request, opened.index_error);  // an index page that cannot be read
    return nullptr;
  }
  AnswerHead head;
  head.fields = FieldsOf(representation, head.date);

  // RFC 9110 13.2.1: "A server MUST ignore all received preconditions if its response to the
  // same request without those conditions, prior to processing the request content, would
  // have been a status code other than a 2xx (Successful) or 412 (Precondition Failed)." So
  // they are looked at only here, once the representation is known to exist.
  const ConditionalHeaders conditions = ConditionalHeadersOf(request);
  switch (EvaluatePreconditions(request.method, conditions, representation.validators)) {
    case PreconditionOutcome::kNotModified:
      SetFields(writer, representation, head, 304);
      writer.WriteHeader(304);
      return nullptr;
    case PreconditionOutcome::kPreconditionFailed:
      SetFields(writer, representation, head, 412);
      ReplyWithError(writer, "412 Precondition Failed", 412);
      return nullptr;
    case PreconditionOutcome::kProceed:
      break;
  }

  // A listing is read only when it is sent: a 304 for a directory reads nothing.
  if (directory.get() >= 0 && !ReadListing(writer, request, files.listings, directory.get(),
                                           opened.info, representation, head)) {
    return nullptr;
  }
  RangeAnswer range = SelectRanges(request, conditions, representation);
  head.fields.content_range = range.content_range;
  if (!range.content_type.empty()) head.fields.content_type = range.content_type;
  SetFields(writer, representation, head, range.status);
  if (range.status == 416) {
    ReplyWithError(writer, "416 Range Not Satisfiable", 416);
    return nullptr;
  }
  writer.SetContentLength(range.length);
  writer.WriteHeader(range.status);
  WriteSelectedParts(writer, representation, range.parts);
  return nullptr;
}

// Resumes once the version of `file` (untagged) has its tag in `versions`, or turned out to
// have changed; the event loop serves its other connections meanwhile.
Awaitable<void> AwaitTag(VersionMemo& versions, const OpenFile& file) {
  return boost::asio::async_initiate<decltype(kUseAwaitable), void()>(
      [&versions, &file](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(*held));
        versions.WhenTagged(file.fd.get(), file.version, !file.provisional,
                            VersionMemo::Clock::now(), [held, work] {
                              boost::asio::post(work.get_executor(),
                                                [held] { std::move (*held)(); });
                            });
      },
      kUseAwaitable);
}

}  // namespace

Awaitable<void> FileService::operator()(ResponseWriter& writer, Request& request) const {
  std::shared_ptr<const OpenFile> untagged = AnswerFileRequest(files_, root_, writer, request);
  for (int round = 1; untagged != nullptr; ++round) {
    if (round == kTagRounds) {
      ReplyWithError(writer, "503 Service Unavailable: the file keeps changing", 503);
      co_return;
    }
    co_await AwaitTag(files_.shared.versions, *untagged);
    untagged = AnswerFileRequest(files_, root_, writer, request);
  }
}

}  // namespace http
