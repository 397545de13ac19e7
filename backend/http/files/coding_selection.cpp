#include "http/files/coding_selection.hpp"

#include <chrono>
#include <string>

#include "http/files/answer/preconditions.hpp"
#include "http/files/coding/compression.hpp"
#include "http/files/coding/file_encoder.hpp"
#include "http/files/file_context.hpp"
#include "http/files/open/open_file_cache.hpp"
#include "http/files/open/siblings.hpp"
#include "http/files/version/content_tag.hpp"

namespace http {
namespace {

using boost::beast::http::field;

// The request's Accept-Encoding; several fields of that name are one list (RFC 9110 5.3),
// joined for the parse. Clients send one field: only the rare request with more allocates.
AcceptedCodings AcceptedCodingsOf(const Request& request) {
  if (request.headers->Count(field::accept_encoding) < 2) {
    return ParseAcceptEncoding(request.Header(field::accept_encoding));
  }
  std::string combined;
  request.headers->ForEach(field::accept_encoding, [&combined](std::string_view value) {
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

// Takes the `coding` sibling of the file named `name` from the loop's open files into
// `representation`; false when it cannot be opened or has changed into something unusable
// since the file's entry looked for it. `name` is a buffer the sibling's name is built in
// and that is given back unchanged; its first `root_length` characters are the served root.
// The request arrived at `received`.
bool UseSibling(OpenFileCache& files, std::string& name, std::size_t root_length,
                ContentCoding coding, const struct stat& original,
                std::chrono::system_clock::time_point received, Representation& representation) {
  const std::size_t length = name.size();
  name.append(CodingFileSuffix(coding));
  struct stat info {};
  std::shared_ptr<const OpenFile> sibling;
  const int error = files.Open(name, root_length, info, sibling, received);
  name.resize(length);
  if (error != 0 || sibling == nullptr || !UsableSibling(info, original)) return false;
  representation.provisional = representation.provisional || sibling->provisional;
  representation.file = std::move(sibling);
  representation.size = static_cast<std::uint64_t>(info.st_size);
  representation.coding = coding;
  representation.validators.etag = representation.file->fields.sibling_tag;
  return true;
}

// Step 1 of the header's order: the sibling of the coding the client prefers among those it
// accepts and that the file's entry found beside it. Each is tried once, in the order of
// preference, and the first usable one ends the search. The file is `root` + the request path +
// `index_name`: its sibling's name is built only here, in the loop's file name buffer.
void UsePreferredSibling(LoopFiles& files, const Request& request, const AcceptedCodings& accepted,
                         std::string_view root, std::string_view index_name,
                         const struct stat& info, Representation& representation) {
  CodingSet candidates = representation.file->siblings;
  if (candidates == 0) return;
  std::string& name = files.file_name;
  name.assign(root).append(request.path).append(index_name);
  for (ContentCoding coding = ChooseCoding(accepted, candidates);
       coding != ContentCoding::kIdentity; coding = ChooseCoding(accepted, candidates)) {
    candidates &= static_cast<CodingSet>(~Bit(coding));
    if (UseSibling(files.open_files, name, root.size(), coding, info, request.received_at,
                   representation)) {
      return;
    }
  }
}

// Step 2: the encoded form of the client's first choice, when it is ready. Only the first
// choice is asked for: falling back to its second would have every first request schedule
// all three forms of the file. While the form is being made, the identity answer is
// provisional; but a client that already holds that form (its tag, known before the form is
// made, in If-None-Match) is told it is still good.
void UseEncodedForm(BackgroundEncoder& encoder, const Request& request,
                    const AcceptedCodings& accepted, const struct stat& info,
                    Representation& representation) {
  const ContentCoding coding = ChooseCoding(accepted, kAllEncodings);
  if (coding == ContentCoding::kIdentity) return;
  const OpenFile& file = *representation.file;
  const std::string& tag = file.fields.form_tags[static_cast<std::size_t>(coding)];
  BackgroundEncoder::Found found = encoder.FindOrSchedule(
      file.fd.get(), info, StrongForm(file.fields.entity_tag), coding, file.rested_at());
  if (found.bytes != nullptr) {
    representation.size = found.bytes->size();
    representation.held_bytes = std::move(found.bytes);
    representation.coding = coding;
    representation.validators.etag = tag;
    return;
  }
  if (found.final) return;
  const std::optional<std::string_view> if_none_match = request.Header(field::if_none_match);
  if (if_none_match && ListsEntityTag(*if_none_match, tag)) {
    representation.validators.etag = tag;  // the conditional step answers 304
    return;
  }
  representation.provisional = true;
}

}  // namespace

void SelectCoding(LoopFiles& files, const Request& request, std::string_view root,
                  std::string_view index_name, const struct stat& info,
                  Representation& representation) {
  const OpenFile& file = *representation.file;
  representation.validators.etag = file.fields.entity_tag;
  representation.cache_control = file.fields.cache_control;
  representation.provisional = file.provisional;
  // Decided per version: an encoded form made on demand, or siblings found beside the file.
  representation.varies_by_coding = file.fields.varies_by_coding;
  if (!representation.varies_by_coding) return;
  const AcceptedCodings accepted = AcceptedCodingsOf(request);
  const bool ranged = request.method == Method::kGet && request.Header(field::range).has_value();
  if (ranged || !AcceptsAnyEncoding(accepted)) return;
  UsePreferredSibling(files, request, accepted, root, index_name, info, representation);
  if (representation.coding == ContentCoding::kIdentity && file.fields.encoded_on_demand) {
    UseEncodedForm(files.shared.encoder, request, accepted, info, representation);
  }
}

}  // namespace http
