#include "http/files/cache_fields.hpp"

#include "http/files/version_fields.hpp"
#include "http/response/http_date.hpp"

namespace http {
namespace {

// Whether the entry's fields are this answer's: its own bytes, final (not provisional) and
// validated by their own tag, the Vary its version decided, and the Last-Modified it
// formatted (left empty by the file service when the clock replaced it).
bool EntryFieldsApply(const Representation& representation) {
  const OpenFile* file = representation.file.get();
  return file != nullptr && representation.held_bytes == nullptr &&
         representation.coding == ContentCoding::kIdentity && !representation.provisional &&
         representation.validators.etag == file->fields.entity_tag &&
         representation.varies_by_coding == file->fields.varies_by_coding &&
         !representation.validators.last_modified_text.empty();
}

}  // namespace

std::string_view SharedFieldsOf(const Representation& representation, std::string& scratch) {
  if (EntryFieldsApply(representation)) return representation.file->fields.shared;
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
