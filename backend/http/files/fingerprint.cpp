#include "http/files/fingerprint.hpp"

#include <algorithm>
#include <cstddef>

namespace http {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsBase64Url(char c) { return IsDigit(c) || IsLower(c) || IsUpper(c) || c == '-' || c == '_'; }

// Lowercase hexadecimal with at least one digit and one letter.
bool IsHexHash(std::string_view hash) {
  return std::all_of(hash.begin(), hash.end(), IsLowerHex) &&
         std::any_of(hash.begin(), hash.end(), IsDigit) &&
         !std::all_of(hash.begin(), hash.end(), IsDigit);
}

// Rollup's 8 base64url characters, mixed enough not to be a word or a camel-case name.
bool IsBase64UrlHash(std::string_view hash) {
  return hash.size() == 8 && std::all_of(hash.begin(), hash.end(), IsBase64Url) &&
         std::any_of(hash.begin(), hash.end(), IsDigit) &&
         std::any_of(hash.begin(), hash.end(), IsLower) &&
         std::any_of(hash.begin() + 1, hash.end(), IsUpper);
}

bool IsExtension(std::string_view extension) {
  return !extension.empty() && extension.size() <= 8 &&
         std::all_of(extension.begin(), extension.end(),
                     [](char c) { return IsDigit(c) || IsLower(c); }) &&
         extension != "html" && extension != "htm";
}

// "name-HASH" (Rollup, Vite).
bool EndsInDashHash(std::string_view stem) {
  constexpr std::size_t kLength = 8;
  if (stem.size() < kLength + 2 || stem[stem.size() - kLength - 1] != '-') return false;
  const std::string_view hash = stem.substr(stem.size() - kLength);
  return IsBase64UrlHash(hash) || IsHexHash(hash);
}

// "name.HASH" or "name.HASH.chunk" (webpack, Create React App).
bool EndsInDotHash(std::string_view stem) {
  if (stem.ends_with(".chunk")) stem.remove_suffix(6);
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view hash = stem.substr(dot + 1);
  return hash.size() >= 8 && hash.size() <= 20 && IsHexHash(hash);
}

bool IsFingerprintedName(std::string_view name) {
  if (name.ends_with(".map")) name.remove_suffix(4);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || !IsExtension(name.substr(dot + 1))) return false;
  const std::string_view stem = name.substr(0, dot);
  return EndsInDashHash(stem) || EndsInDotHash(stem);
}

// Whether a segment of `folders` (a path without its last segment) is a folder build tools
// write their hashed output to: "assets" (Vite, Rollup) or "static" (webpack, Create React
// App).
bool InBuildOutputFolder(std::string_view folders) {
  while (!folders.empty()) {
    const std::size_t slash = folders.rfind('/');
    const std::string_view segment =
        slash == std::string_view::npos ? folders : folders.substr(slash + 1);
    if (segment == "assets" || segment == "static") return true;
    if (slash == std::string_view::npos) return false;
    folders = folders.substr(0, slash);
  }
  return false;
}

}  // namespace

bool IsFingerprintedPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash != std::string_view::npos && InBuildOutputFolder(path.substr(0, slash)) &&
         IsFingerprintedName(path.substr(slash + 1));
}

}  // namespace http
