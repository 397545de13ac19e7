#include "http/files/coding_selection.hpp"

#include <string>

#include "http/files/compression.hpp"
#include "http/files/entity_tag.hpp"
#include "http/files/file_encoder.hpp"
#include "http/files/file_version.hpp"
#include "http/files/open_file_cache.hpp"

namespace http {
namespace {

using boost::beast::http::field;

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
  for (const CodingRow& row : kCodingTable) {
    if (row.coding != ContentCoding::kIdentity && accepted.Weight(row.coding) > 0) return true;
  }
  return false;
}

// A sibling is served for the file only when it is a regular file written no earlier than the
// file: an older one was made from an older file and would show old content.
bool UsableSibling(const struct stat& sibling, const struct stat& original) {
  return S_ISREG(sibling.st_mode) && !Later(original.st_mtim, sibling.st_mtim);
}

// The codings among `codings` whose sibling beside the file named `name` looks usable.
// `name` is a buffer that each sibling's name is built in and that is given back unchanged.
CodingSet SiblingsOnDisk(std::string& name, const struct stat& original, CodingSet codings) {
  const std::size_t length = name.size();
  CodingSet found = 0;
  for (const CodingRow& row : kCodingTable) {
    if ((codings & Bit(row.coding)) == 0 || row.suffix.empty()) continue;
    name.append(row.suffix);
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && UsableSibling(info, original)) found |= Bit(row.coding);
    name.resize(length);
  }
  return found;
}

// Takes the `coding` sibling of the file named `name` from the loop's open files into
// `representation`; false when it cannot be opened or has changed into something unusable
// since it was looked at. `on_disk` tells whether it looked usable by its metadata alone, as
// SiblingsOnDisk judges, so that Vary does not depend on the request's Accept-Encoding.
bool UseSibling(std::string& name, ContentCoding coding, const struct stat& original,
                Representation& representation, bool& on_disk) {
  const std::size_t length = name.size();
  name.append(CodingFileSuffix(coding));
  struct stat info {};
  std::shared_ptr<const OpenFile> sibling;
  const int error = OpenFileCache::ForThisLoop().Open(name, info, sibling);
  name.resize(length);
  on_disk = on_disk || UsableSibling(info, original);
  if (error != 0 || sibling == nullptr || !UsableSibling(info, original)) return false;
  representation.file = std::move(sibling);
  representation.content_type_field = {};  // the original's entry is no longer held
  representation.size = static_cast<std::uint64_t>(info.st_size);
  representation.coding = coding;
  representation.etag = FileEntityTag(FileVersion::Of(info), coding);
  return true;
}

// Step 1 of the header's order: the sibling of the coding the client prefers among those it
// accepts and that are usable on disk. Each accepted coding's sibling is looked at once, in
// the order of preference, and the first usable one ends the search. Returns the codings
// whose siblings were looked at; `on_disk` as for UseSibling.
CodingSet UsePreferredSibling(const AcceptedCodings& accepted, std::string& name,
                              const struct stat& info, Representation& representation,
                              bool& on_disk) {
  CodingSet candidates = kAllEncodings;
  for (ContentCoding coding = ChooseCoding(accepted, candidates);
       coding != ContentCoding::kIdentity; coding = ChooseCoding(accepted, candidates)) {
    candidates &= static_cast<CodingSet>(~Bit(coding));
    if (UseSibling(name, coding, info, representation, on_disk)) break;
  }
  return static_cast<CodingSet>(kAllEncodings & ~candidates);
}

// Step 2: the encoded form of the client's first choice, when it is ready. Only the first
// choice is asked for: falling back to its second would have every first request schedule
// all three forms of the file.
void UseEncodedForm(const AcceptedCodings& accepted, const struct stat& info,
                    Representation& representation) {
  const ContentCoding coding = ChooseCoding(accepted, kAllEncodings);
  if (coding == ContentCoding::kIdentity) return;
  std::shared_ptr<const std::string> encoded =
      BackgroundEncoder::Shared().FindOrSchedule(representation.file->fd.get(), info, coding);
  if (encoded == nullptr) return;
  representation.size = encoded->size();
  representation.held_bytes = std::move(encoded);
  representation.coding = coding;
  representation.etag = FileEntityTag(FileVersion::Of(info), coding);
}

}  // namespace

void SelectCoding(const Request& request, std::string_view root, std::string_view index_name,
                  const struct stat& info, Representation& representation) {
  const AcceptedCodings accepted = AcceptedCodingsOf(request);
  const bool encodable = representation.file->fields.encoded_on_demand;  // decided per version
  const bool ranged = request.method == "GET" && request.Header(field::range).has_value();
  const bool negotiated = !ranged && AcceptsAnyEncoding(accepted);
  // Siblings are looked for when the client accepts a coding, or for Vary when the file is
  // not encoded on the fly; the name is built then only, in a buffer the thread keeps:
  // nothing is awaited while it is in use.
  thread_local std::string name;
  if (negotiated || !encodable) name.assign(root).append(request.path).append(index_name);
  bool sibling_on_disk = false;
  const CodingSet looked_at =
      negotiated ? UsePreferredSibling(accepted, name, info, representation, sibling_on_disk) : 0;
  // A compressible file varies whatever its siblings; another only when one of them is
  // usable, which is looked up for every request so that its identity answers say so too.
  representation.varies_by_coding =
      encodable || sibling_on_disk ||
      SiblingsOnDisk(name, info, static_cast<CodingSet>(kAllEncodings & ~looked_at)) != 0;
  const bool sibling_used = representation.coding != ContentCoding::kIdentity;
  if (negotiated && !sibling_used && encodable) UseEncodedForm(accepted, info, representation);
  // The file's own bytes carry the tag made with its entry; an encoded form's is made here.
  representation.validators.etag = representation.coding == ContentCoding::kIdentity
                                       ? std::string_view(representation.file->fields.entity_tag)
                                       : representation.etag.view();
}

void SetContentEncoding(HeaderMap& header, const Representation& representation) {
  if (representation.coding != ContentCoding::kIdentity) {
    header.Set("Content-Encoding", CodingName(representation.coding));
  }
}

}  // namespace http
