#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace json {

using TextMember = std::pair<std::string_view, std::string_view>;

// Appends a JSON object of text members in compact form (no white space) followed by a
// line feed, e.g. {"message":"hi"}\n. Names and values are escaped as JSON strings.
void AppendCompactObjectLine(std::string& out, std::initializer_list<TextMember> members);

}  // namespace json
