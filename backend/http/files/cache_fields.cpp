#include "http/files/cache_fields.hpp"

#include "http/files/version_fields.hpp"
#include "http/response/http_date.hpp"

namespace http {
namespace {

// The entry's fields when they are this answer's, else empty: final (not provisional), the
// Vary its version decided, the Last-Modified it formatted (left empty by the file service
// when the clock replaced it), and its own bytes or the encoded form made of them, each
// validated by its own tag.
std::string_view EntryFields(const Representation& representation) {
  const OpenFile* file = representation.file.get();
  if (file == nullptr || representation.provisional ||
      representation.varies_by_coding != file->fields.varies_by_coding ||
      representation.validators.last_modified_text.empty()) {
    return {};
  }
  // The file's own bytes are sent from the file, a form of them from memory; a sibling
  // (an encoded coding from a file) is another file's.
  const bool held = representation.held_bytes != nullptr;
  const bool encoded = representation.coding != ContentCoding::kIdentity;
  const auto coding = static_cast<std::size_t>(representation.coding);
  if (held != encoded || representation.validators.etag != file->fields.form_tags[coding]) {
    return {};
  }
  return file->fields.Shared(representation.coding);
}

}  // namespace

std::string_view SharedFieldsOf(const Representation& representation, std::string& scratch) {
  if (const std::string_view fields = EntryFields(representation); !fields.empty()) {
    return fields;
  }
  const ResourceValidators& validators = representation.validators;
  std::string date;
  if (validators.last_modified && validators.last_modified_text.empty()) {
    date = FormatHttpDate(*validators.last_modified);
  }
  scratch.clear();
  AppendSharedFields(scratch, date.empty() ? validators.last_modified_text : date,
                     representation.accepts_ranges, validators.etag,
                     representation.varies_by_coding,
                     CacheControlOf(representation.type, representation.fingerprinted,
                                    representation.provisional));
  return scratch;
}

std::size_t ErrorFieldsLength(std::string_view shared) {
  constexpr std::string_view kName = "Cache-Control: ";
  std::string_view rest = shared;
  if (!rest.ends_with("\r\n")) return shared.size();
  rest.remove_suffix(2);
  if (!rest.ends_with(kYearCacheControl)) return shared.size();
  rest.remove_suffix(kYearCacheControl.size());
  return rest.ends_with(kName) ? rest.size() - kName.size() : shared.size();
}

}  // namespace http
