#pragma once
#include <string>
#include <string_view>

namespace http {

// Lexically cleaned form of a decoded URL path: always absolute, no repeated slashes,
// no "." or ".." segments (".." above the root stays at the root), a trailing slash kept.
std::string CleanPath(std::string_view path);

// Whether `path` is already in clean form, i.e. CleanPath(path) == path, without building it.
bool IsCleanPath(std::string_view path);

}  // namespace http
