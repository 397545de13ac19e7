/*
 * Builds one line of JSON by appending to the caller's string, so text already in it stays in
 * front. The object writer places the braces, commas and colons, and sends names and values alike
 * through one escaping routine.
 */
#include "json/json_writer.hpp"

namespace json {
namespace {

void AppendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    // Copy the run that needs no escape in one go.
    std::size_t run = 0;
    // Without the cast, a signed char would put bytes from 0x80 up below 0x20, and UTF-8 text
    // would be escaped byte by byte.
    while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x20 && text[run] != '"' &&
           text[run] != '\\') {
      ++run;
    }
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    char c = text.front();
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        auto byte = static_cast<unsigned char>(c);
        out.append("\\u00").push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      }
    }
  }
  out.push_back('"');
}

}  // namespace

void AppendCompactObjectLine(std::string& out, std::initializer_list<TextMember> members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(out, name);
    out.push_back(':');
    AppendString(out, value);
  }
  out.append("}\n");
}

}  // namespace json
