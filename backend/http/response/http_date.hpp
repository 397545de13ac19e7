#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

inline constexpr std::size_t kHttpDateLength = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"

// IMF-fixdate of a UTC time.
std::string FormatHttpDate(std::time_t time);
void FormatHttpDate(std::time_t time, char (&out)[kHttpDateLength]);

// Parses an HTTP-date in any of the three forms a recipient must accept (IMF-fixdate,
// RFC 850, asctime); nullopt for anything else.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace http
