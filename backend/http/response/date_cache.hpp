#pragma once
#include <string_view>

namespace http {

// The current time as an HTTP-date, formatted at most once a second per thread.
std::string_view CurrentHttpDate();

}  // namespace http
