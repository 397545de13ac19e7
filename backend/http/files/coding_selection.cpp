#include "http/files/coding_selection.hpp"

#include <string>

#include "http/files/compressed_cache.hpp"
#include "http/files/compression.hpp"
#include "http/files/file_encoder.hpp"
#include "http/files/open_file_cache.hpp"
#include "http/server/limits.hpp"

namespace http {
namespace {

using boost::beast::http::field;

constexpr ContentCoding kSiblingCodings[] = {ContentCoding::kBrotli, ContentCoding::kZstd,
                                             ContentCoding::kGzip};

// The request's Accept-Encoding; several fields of that name are one list (RFC 9110 5.3),
// joined in a buffer the thread keeps: nothing is awaited while the value is read.
AcceptedCodings AcceptedCodingsOf(const Request& request) {
  if (request.headers->Count(field::accept_encoding) < 2) {
    return ParseAcceptEncoding(request.Header(field::accept_encoding));
  }
  thread_local std::string combined;
  combined.clear();
  request.headers->ForEach(field::accept_encoding, [](std::string_view value) {
    if (!combined.empty()) combined.append(", ");
    combined.append(value);
  });
  return ParseAcceptEncoding(combined);
}

bool AcceptsAnyEncoding(const AcceptedCodings& accepted) {
  for (ContentCoding coding : kSiblingCodings) {
    if (accepted.Weight(coding) > 0) return true;
  }
  return false;
}

bool NotOlder(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// A sibling is served for the file only when it is a regular file written no earlier than the
// file: an older one was made from an older file and would show old content.
bool UsableSibling(const struct stat& sibling, const struct stat& original) {
  return S_ISREG(sibling.st_mode) && NotOlder(sibling.st_mtim, original.st_mtim);
}

// The codings whose sibling beside the file named `name` looks usable. `name` is a buffer
// that each sibling's name is built in and that is given back unchanged.
CodingSet SiblingsOnDisk(std::string& name, const struct stat& original) {
  const std::size_t length = name.size();
  CodingSet found = 0;
  for (ContentCoding coding : kSiblingCodings) {
    name.append(CodingFileSuffix(coding));
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && UsableSibling(info, original)) found |= Bit(coding);
    name.resize(length);
  }
  return found;
}

// Takes the `coding` sibling of the file named `name` from the loop's open files into
// `representation`; false when it cannot be opened or has changed into something unusable
// since it was looked at.
bool UseSibling(std::string& name, ContentCoding coding, const struct stat& original,
                Representation& representation) {
  const std::size_t length = name.size();
  name.append(CodingFileSuffix(coding));
  struct stat info {};
  std::shared_ptr<const OpenFile> sibling;
  const int error = OpenFileCache::ForThisLoop().Open(name, info, sibling);
  name.resize(length);
  if (error != 0 || sibling == nullptr || !UsableSibling(info, original)) return false;
  representation.file = std::move(sibling);
  representation.size = static_cast<std::uint64_t>(info.st_size);
  representation.coding = coding;
  representation.etag = FileEntityTag(FileVersion::Of(info), coding);
  return true;
}

// Steps 1 and 2 of the header's order; false leaves the file's own bytes.
bool UseEncodedBytes(const AcceptedCodings& accepted, CodingSet siblings, bool encodable,
                     std::string& name, const struct stat& info, Representation& representation) {
  for (ContentCoding coding = ChooseCoding(accepted, siblings); coding != ContentCoding::kIdentity;
       coding = ChooseCoding(accepted, siblings)) {
    if (UseSibling(name, coding, info, representation)) return true;
    siblings &= static_cast<CodingSet>(~Bit(coding));
  }
  if (!encodable) return false;
  // Only the client's first choice is asked for: falling back to its second would have every
  // first request schedule all three forms of the file.
  const ContentCoding coding = ChooseCoding(accepted, kAllEncodings);
  if (coding == ContentCoding::kIdentity) return false;
  std::shared_ptr<const std::string> encoded =
      BackgroundEncoder::Shared().FindOrSchedule(representation.file->fd.get(), info, coding);
  if (encoded == nullptr) return false;
  representation.size = encoded->size();
  representation.held_bytes = std::move(encoded);
  representation.coding = coding;
  representation.etag = FileEntityTag(FileVersion::Of(info), coding);
  return true;
}

}  // namespace

void SelectCoding(const Request& request, std::string_view root, std::string_view index_name,
                  const struct stat& info, Representation& representation) {
  const AcceptedCodings accepted = AcceptedCodingsOf(request);
  const bool encodable = representation.file->encoded_on_demand;  // decided per version
  const bool ranged = request.method == "GET" && request.Header(field::range).has_value();
  const bool negotiated = !ranged && AcceptsAnyEncoding(accepted);
  // A compressible file varies whatever its siblings; another only when one of them is
  // usable, which is looked up for every request so that its identity answers say so too.
  const bool looks_for_siblings = negotiated || !encodable;
  // Built, when siblings are looked for, in a buffer the thread keeps: nothing is awaited
  // while it is in use.
  thread_local std::string name;
  if (looks_for_siblings) name.assign(root).append(request.path).append(index_name);
  const CodingSet siblings = looks_for_siblings ? SiblingsOnDisk(name, info) : 0;
  representation.varies_by_coding = encodable || siblings != 0;
  if (negotiated) UseEncodedBytes(accepted, siblings, encodable, name, info, representation);
  // The file's own bytes carry the tag made with its entry; an encoded form's is made here.
  representation.validators.etag = representation.coding == ContentCoding::kIdentity
                                       ? std::string_view(representation.file->entity_tag)
                                       : representation.etag.view();
}

bool EncodedOnDemand(std::uint64_t size, std::string_view type) {
  return size >= kMinEncodedFileBytes && size <= kMaxEncodedFileBytes && IsCompressibleType(type);
}

void SetContentEncoding(HeaderMap& header, const Representation& representation) {
  if (representation.coding != ContentCoding::kIdentity) {
    header.Set("Content-Encoding", CodingName(representation.coding));
  }
}

}  // namespace http
