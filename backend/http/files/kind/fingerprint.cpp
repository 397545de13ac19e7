#include "http/files/kind/fingerprint.hpp"

#include <algorithm>
#include <cstddef>

namespace http {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsBase64Url(char c) { return IsDigit(c) || IsLower(c) || IsUpper(c) || c == '-' || c == '_'; }
bool IsBase32Upper(char c) { return IsUpper(c) || (c >= '2' && c <= '7'); }

// A path below the output root split at its last slash and its name's last dot.
struct PathParts {
  std::string_view folder;  // Without the trailing slash; empty at the root.
  std::string_view stem;
  std::string_view extension;  // Without the dot.
};

bool Split(std::string_view path, PathParts& parts) {
  const std::size_t slash = path.rfind('/');
  parts.folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  parts.stem = name.substr(0, dot);
  parts.extension = name.substr(dot + 1);
  return true;
}

// 1 to 8 lowercase letters or digits, never HTML: a page names the assets of one build and
// must be revalidated whatever its name.
bool IsAssetExtension(std::string_view extension) {
  return !extension.empty() && extension.size() <= 8 &&
         std::all_of(extension.begin(), extension.end(),
                     [](char c) { return IsDigit(c) || IsLower(c); }) &&
         extension != "html" && extension != "htm";
}

bool StartsWithSegments(std::string_view path, std::string_view segments) {
  return path.starts_with(segments) && path.size() > segments.size() &&
         path[segments.size()] == '/';
}

// Whether `segments` (one or more whole segments, "_next/static") begin the path or follow
// one of its slashes, so a build deployed below a base path is still recognised.
bool HasSegments(std::string_view path, std::string_view segments) {
  for (std::size_t at = 0; at < path.size();) {
    if (StartsWithSegments(path.substr(at), segments)) return true;
    const std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) return false;
    at = slash + 1;
  }
  return false;
}

// Folders a framework owns and serves as immutable itself: every file its build writes there
// is named by its content or by the build. Nuxt's "_nuxt/builds/latest.json" names the newest
// build and changes with each; only "_nuxt/builds/meta/" (one file per build id) is kept.
bool InImmutableFolder(std::string_view path) {
  if (HasSegments(path, "_next/static") || HasSegments(path, "_app/immutable") ||
      HasSegments(path, "_astro")) {
    return true;
  }
  return HasSegments(path, "_nuxt") &&
         (!HasSegments(path, "_nuxt/builds") || HasSegments(path, "_nuxt/builds/meta"));
}

bool EndsWithSegment(std::string_view folder, std::string_view segment) {
  return folder == segment ||
         (folder.ends_with(segment) && folder[folder.size() - segment.size() - 1] == '/');
}

// "YYYYMMDD" from 1900 to 2099.
bool IsDate(std::string_view digits) {
  if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), IsDigit)) return false;
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (char c : digits.substr(at, length)) value = value * 10 + (c - '0');
    return value;
  };
  const int century = number(0, 2), month = number(4, 2), day = number(6, 2);
  return (century == 19 || century == 20) && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Lowercase hexadecimal with a digit and a letter, so words ("deadbeef") and numbers are not
// taken for one; 8 digits alone pass (Parcel writes "lazy.27674399.js") unless they are a
// date ("report.20231105.pdf").
bool IsHexHash(std::string_view hash) {
  if (!std::all_of(hash.begin(), hash.end(), IsLowerHex) ||
      std::none_of(hash.begin(), hash.end(), IsDigit)) {
    return false;
  }
  return !std::all_of(hash.begin(), hash.end(), IsDigit) || (hash.size() == 8 && !IsDate(hash));
}

// Letters where each capital starts a word ("DataGrid", "logoDark"), or no capital at all.
bool IsWordCase(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsLower(text[i]) && !IsUpper(text[i])) return false;
    if (IsUpper(text[i]) && (i + 1 == text.size() || !IsLower(text[i + 1]))) return false;
  }
  return true;
}

// Eight base64url characters a person would write: without a capital ("a1b2c3d4",
// "v2final1", "1024x768"), words in camel or Pascal case with digits after
// ("DataGrid", "arrowUp2", "iPhone15"), or a camera's "IMG_1234". About 5 in 100 of the
// hashes Vite writes look like this and are missed.
bool LooksHandWritten(std::string_view hash) {
  if (std::none_of(hash.begin(), hash.end(), IsUpper)) return true;
  const std::size_t digits = hash.find_last_not_of("0123456789") + 1;
  if (IsWordCase(hash.substr(0, digits))) return true;
  const std::size_t separator = hash.find_first_of("_-");
  return separator != std::string_view::npos && separator > 0 &&
         std::all_of(hash.begin(), hash.begin() + separator, IsUpper) &&
         separator + 1 < hash.size() &&
         std::all_of(hash.begin() + separator + 1, hash.end(), IsDigit);
}

// The 8 characters after the last "-" of "[name]-HASH", with a name of at least one
// character before it; empty for any other stem.
std::string_view DashHash(std::string_view stem) {
  constexpr std::size_t kLength = 8;
  if (stem.size() < kLength + 2 || stem[stem.size() - kLength - 1] != '-') return {};
  return stem.substr(stem.size() - kLength);
}

// Vite (Rollup or Rolldown) "assets/[name]-[hash][extname]": 8 base64url characters, straight
// in the assets folder. Files Vite copies from public/ keep their names; those in subfolders
// of assets/ are never emitted ones.
bool IsViteName(const PathParts& parts) {
  const std::string_view hash = DashHash(parts.stem);
  return EndsWithSegment(parts.folder, "assets") && !hash.empty() &&
         std::all_of(hash.begin(), hash.end(), IsBase64Url) && !LooksHandWritten(hash);
}

// `stem` is "[name].HASH" or "HASH" with a hexadecimal hash of `length` digits.
bool EndsInHexHash(std::string_view stem, std::size_t length) {
  if (stem.size() < length) return false;
  const std::size_t start = stem.size() - length;
  return (start == 0 || (start >= 2 && stem[start - 1] == '.')) && IsHexHash(stem.substr(start));
}

// webpack's "[contenthash]" and asset modules' "[hash]": 20 hexadecimal digits, in any folder
// its output names ("[name].[contenthash].js" at the root by default).
bool IsWebpackName(const PathParts& parts) { return EndsInHexHash(parts.stem, 20); }

// Create React App: "static/js/[name].[contenthash:8](.chunk).js", the same in static/css,
// and "static/media/[name].[hash][ext]" with 8 (react-scripts 4) or 32 (5) digits.
bool IsCreateReactAppName(const PathParts& parts) {
  if (EndsWithSegment(parts.folder, "static/media")) {
    return EndsInHexHash(parts.stem, 8) || EndsInHexHash(parts.stem, 32);
  }
  if (!EndsWithSegment(parts.folder, "static/js") && !EndsWithSegment(parts.folder, "static/css")) {
    return false;
  }
  std::string_view stem = parts.stem;
  if (stem.ends_with(".chunk")) stem.remove_suffix(6);
  return EndsInHexHash(stem, 8);
}

// Parcel writes every bundle flat at the output root as "[name].[hash].[ext]", 8 digits.
bool IsParcelName(const PathParts& parts) {
  return parts.folder.empty() && parts.stem.size() > 9 && EndsInHexHash(parts.stem, 8);
}

// Angular's application builder: "main-", "polyfills-", "styles-", "chunk-" and "worker-"
// bundles at the root and "media/[name]-" files, each with 8 characters of A-Z and 2-7. A
// name of its own in media/ must hold a digit, so "logo-FACEBOOK.svg" is not taken for one
// (about 2 in 10 of the builder's hashes hold none and are missed).
bool IsAngularName(const PathParts& parts) {
  const std::string_view hash = DashHash(parts.stem);
  if (hash.empty() || !std::all_of(hash.begin(), hash.end(), IsBase32Upper)) return false;
  if (parts.folder == "media") return std::any_of(hash.begin(), hash.end(), IsDigit);
  const std::string_view name = parts.stem.substr(0, parts.stem.size() - hash.size() - 1);
  return parts.folder.empty() && (name == "main" || name == "polyfills" || name == "styles" ||
                                  name == "chunk" || name == "worker");
}

}  // namespace

bool IsFingerprintedPath(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  PathParts parts;
  if (!Split(path, parts) || !IsAssetExtension(parts.extension)) return false;
  return InImmutableFolder(path) || IsViteName(parts) || IsWebpackName(parts) ||
         IsCreateReactAppName(parts) || IsParcelName(parts) || IsAngularName(parts);
}

}  // namespace http
