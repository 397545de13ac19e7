/*
 * Decides which files are worth encoding and runs the encoder that the coding's table row names.
 * EncodedOnDemand screens by size and type beforehand, Compress does the work, and WorthEncoding
 * judges the result. Compress and EncodedFormName take the level from the same LevelFor, so a
 * form's name matches the level used as long as both get the identity size.
 */
#include "http/files/coding/compression.hpp"

#include "http/files/file_bounds.hpp"
#include "http/files/version/content_tag.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

int LevelFor(const CodingRow& row, std::uint64_t size) {
  return size > kLargeInputBytes ? row.large_level : row.level;
}

}  // namespace

bool Compress(ContentCoding coding, std::string_view input, std::string& output) {
  const CodingRow& row = RowOf(coding);
  // A coding without an encoder reports failure with an empty output, so no earlier content is
  // left in it.
  if (row.encode == nullptr) {
    output.clear();
    return false;
  }
  return row.encode(input, LevelFor(row, input.size()), output);
}

std::string EncodedFormName(ContentCoding coding, std::uint64_t size) {
  const CodingRow& row = RowOf(coding);
  // An empty name means the row has no release to name its encoder by.
  if (row.release == nullptr) return {};
  return std::string(row.token) + std::to_string(LevelFor(row, size)) + "-" +
         EntityTagCharacters(row.release());
}

bool IsCompressibleType(std::string_view content_type) {
  const std::size_t end = content_type.find_first_of("; \t");
  const std::string_view type = content_type.substr(0, end);
  if (StartsWithIgnoreCase(type, "text/")) return true;
  constexpr std::string_view kTypes[] = {
      "application/javascript",    "application/x-javascript",
      "application/ecmascript",    "application/json",
      "application/xml",           "application/wasm",
      "application/manifest+json", "image/svg+xml",
  };
  for (std::string_view known : kTypes) {
    if (EqualsIgnoreCase(type, known)) return true;
  }
  // The slash is required, so a bare "+json" is not taken for a media type.
  return type.find('/') != std::string_view::npos &&
         (EndsWithIgnoreCase(type, "+json") || EndsWithIgnoreCase(type, "+xml"));
}

bool WorthEncoding(std::size_t identity_size, std::size_t encoded_size) {
  // Must come first, as the unsigned subtraction below would wrap for a larger form.
  if (encoded_size >= identity_size) return false;
  const std::size_t saved = identity_size - encoded_size;
  // At least 64 bytes and 5 percent must be saved: 1000 bytes must shrink to 936 or less, 10000 to
  // 9500 or less.
  return saved >= 64 && saved * 20 >= identity_size;
}

bool EncodedOnDemand(std::uint64_t size, std::string_view type) {
  return size >= kMinEncodedFileBytes && size <= kMaxEncodedFileBytes && IsCompressibleType(type);
}

}  // namespace http
