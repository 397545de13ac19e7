#pragma once
#include <string_view>

namespace http {

// Writes "YYYY/MM/DD HH:MM:SS message" (local time) as one line to standard error, in a
// single write so lines from different threads never interleave.
void LogLine(std::string_view message);

// LogLine, then ends the process with exit status 1.
[[noreturn]] void LogFatal(std::string_view message);

}  // namespace http
