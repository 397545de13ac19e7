#include "http/files/kind/content_type.hpp"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "http/files/file_bounds.hpp"
#include "http/syntax/field_syntax.hpp"

namespace http {
namespace {

// Longer extensions are treated as unknown, which keeps lookups on a stack buffer.
constexpr std::size_t kMaxExtensionLength = 32;  // Without the dot.

// Web types whose answer must not depend on how the host's mime.types happens to be set up
// (e.g. Debian maps .xml to application/xml and .wav to audio/x-wav, and has no .cjs): every
// extension front-end build tools write is here, with its registered type.
constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".cjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".xml", "text/xml; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".apng", "image/apng"},
    {".ico", "image/vnd.microsoft.icon"},
    {".bmp", "image/bmp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
    {".m4a", "audio/mp4"},
};

constexpr const char* kMimeFiles[] = {
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types",
};

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Its bytes go verbatim into a Content-Type header field: type "/" subtype, both tokens.
bool IsMediaType(std::string_view type) {
  const std::size_t slash = type.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (i != slash && !IsTokenChar(type[i])) return false;
  }
  return true;
}

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Keys are lower-cased extensions with their dot. Node-based, so views into the values stay
// valid for as long as the map lives.
using Table = std::unordered_map<std::string, std::string, TransparentHash, std::equal_to<>>;

bool ReadFile(const char* path, std::string& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[16 * 1024];
  std::size_t n;
  while (out.size() < kMaxMimeFileSize && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    out.append(buffer, n);
  }
  std::fclose(file);
  return true;
}

void AddSystemEntry(std::string_view extension, std::string_view type, void* context) {
  if (extension.size() > kMaxExtensionLength) return;
  std::string key(".");
  for (char c : extension) key.push_back(AsciiLower(c));
  std::string value(type);
  if (type.size() > 5 && EqualsIgnoreCase(type.substr(0, 5), "text/")) {
    value += "; charset=utf-8";
  }
  // try_emplace keeps the first definition: built-ins, then earlier files.
  static_cast<Table*>(context)->try_emplace(std::move(key), std::move(value));
}

Table LoadTable() {
  Table table;
  for (const auto& [extension, type] : kBuiltIn) table.emplace(extension, type);
  std::string text;
  for (const char* path : kMimeFiles) {
    text.clear();
    if (ReadFile(path, text)) ParseMimeTypes(text, AddSystemEntry, &table);
  }
  return table;
}

const Table& GetTable() {
  static const Table table = LoadTable();
  return table;
}

}  // namespace

void ParseMimeTypes(std::string_view text,
                    void (*add)(std::string_view extension, std::string_view type, void* context),
                    void* context) {
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = line.substr(0, line.find('#'));

    std::string_view type;
    while (!line.empty()) {
      std::size_t start = 0;
      while (start < line.size() && IsSpace(line[start])) ++start;
      std::size_t end = start;
      while (end < line.size() && !IsSpace(line[end])) ++end;
      const std::string_view word = line.substr(start, end - start);
      line.remove_prefix(end);
      if (word.empty()) break;
      if (type.empty()) {
        if (!IsMediaType(word)) break;
        type = word;
      } else {
        add(word, type, context);
      }
    }
  }
}

std::string_view ContentTypeByExtension(std::string_view extension) {
  if (extension.size() < 2 || extension.size() > kMaxExtensionLength + 1 || extension[0] != '.') {
    return {};
  }
  char key[kMaxExtensionLength + 1];
  for (std::size_t i = 0; i < extension.size(); ++i) key[i] = AsciiLower(extension[i]);
  const Table& table = GetTable();
  const auto it = table.find(std::string_view(key, extension.size()));
  if (it == table.end()) return {};
  return it->second;
}

}  // namespace http
