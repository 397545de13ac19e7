/*
 * Turns one list of header values into header lines for the status being answered. FieldsFor first
 * drops what that status does not carry, then AppendFields writes the rest in a fixed order.
 * WrittenFields keeps the text made from one list; FieldsText returns a view into it when the
 * caller's list points at the same stored strings, and otherwise formats into the caller's
 * scratch.
 */
#include "http/files/answer_fields.hpp"

#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

bool IsHtml(std::string_view content_type) {
  // Parameters are cut off before comparing, so "text/html; charset=utf-8" counts as "text/html";
  // without a separator the whole value is compared.
  const std::string_view type = content_type.substr(0, content_type.find_first_of("; \t"));
  return EqualsIgnoreCase(type, "text/html");
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  if (!value.empty()) out.append(name).append(value).append("\r\n");
}

// Compares addresses, not characters. Equal text stored elsewhere counts as different, which only
// costs FieldsText a fresh formatting. The strings a kept list points at must stay in place and
// unchanged while that list is in use.
bool SameView(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a.data() == b.data());
}

}  // namespace

AnswerFields FieldsFor(AnswerFields fields, unsigned status) {
  if (status == 304) {
    fields.content_range = fields.content_encoding = fields.content_type = {};
    if (!fields.etag.empty()) {
      fields.last_modified = {};
      fields.accepts_ranges = false;
    }
  } else if (status >= 400) {
    fields.content_encoding = fields.content_type = {};
    if (fields.cache_control == kYearCacheControl) fields.cache_control = {};
  }
  return fields;
}

// WrittenFields::Write relies on this order: a 304 with a tag loses the first two lines and the
// content fields at the end, so what remains, Etag to Cache-Control, is one unbroken run.
void AppendFields(std::string& out, const AnswerFields& fields) {
  AppendField(out, "Last-Modified: ", fields.last_modified);
  if (fields.accepts_ranges) out.append("Accept-Ranges: bytes\r\n");
  AppendField(out, "Etag: ", fields.etag);
  if (fields.varies_by_coding) out.append("Vary: Accept-Encoding\r\n");
  AppendField(out, "Cache-Control: ", fields.cache_control);
  AppendField(out, "Content-Range: ", fields.content_range);
  AppendField(out, "Content-Encoding: ", fields.content_encoding);
  if (!fields.content_type.empty()) {
    AppendField(out, "Content-Type: ", fields.content_type);
    out.append("X-Content-Type-Options: nosniff\r\n");
  }
}

bool SameFields(const AnswerFields& a, const AnswerFields& b) {
  return a.accepts_ranges == b.accepts_ranges && a.varies_by_coding == b.varies_by_coding &&
         SameView(a.last_modified, b.last_modified) && SameView(a.etag, b.etag) &&
         SameView(a.cache_control, b.cache_control) && SameView(a.content_range, b.content_range) &&
         SameView(a.content_encoding, b.content_encoding) &&
         SameView(a.content_type, b.content_type);
}

void WrittenFields::Write(const AnswerFields& fields) {
  list = fields;
  std::string not_modified;
  AppendFields(not_modified, FieldsFor(fields, 304));
  std::string written;  // built here, so the kept copy takes only the bytes it needs
  AppendFields(written, fields);
  // The 304's fields are a run of the 200's, in the same order; were they not, a start past
  // the end has them written per answer.
  const std::size_t start = written.find(not_modified);
  not_modified_start = start == std::string::npos ? UINT32_MAX : static_cast<std::uint32_t>(start);
  not_modified_length = static_cast<std::uint32_t>(not_modified.size());
  text = written;
}

std::string_view FieldsText(const AnswerFields& fields, unsigned status,
                            const WrittenFields* written, std::string& scratch) {
  if (written != nullptr && SameFields(fields, written->list)) {
    const std::string_view text = written->text;
    if (status == 200) return text;
    if (status == 304 && written->not_modified_start <= text.size()) {
      return text.substr(written->not_modified_start, written->not_modified_length);
    }
  }
  // A 206 or an error lands here even when the lists match, since only the 200 and 304 texts are
  // kept.
  scratch.clear();
  AppendFields(scratch, FieldsFor(fields, status));
  return scratch;
}

std::string_view FinalCacheControl(std::string_view type, bool fingerprinted) {
  // Tested before the fingerprint, so a fingerprinted HTML page still gets no-cache.
  if (IsHtml(type)) return kNoCache;
  return fingerprinted ? kYearCacheControl : "";
}

}  // namespace http
