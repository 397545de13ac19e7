/*
 * Checks the exact text json::AppendCompactObjectLine produces from lists of text members,
 * including escapes and the empty list.
 */
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

namespace {

TEST(JsonWriterTest, CompactObjectLineWithEscapedText) {
  struct Case {
    std::initializer_list<json::TextMember> members;
    const char* expected;
  };
  const Case cases[] = {
      {{{"message", "*********************"}}, "{\"message\":\"*********************\"}\n"},
      {{}, "{}\n"},
      {{{"a", "1"}, {"b", "2"}}, "{\"a\":\"1\",\"b\":\"2\"}\n"},
      {{{"q\"uote", "back\\slash"}}, "{\"q\\\"uote\":\"back\\\\slash\"}\n"},
      {{{"ctl", "\n\r\t\x01\x1f"}}, "{\"ctl\":\"\\n\\r\\t\\u0001\\u001f\"}\n"},
      {{{"utf8", "caf\xC3\xA9"}}, "{\"utf8\":\"caf\xC3\xA9\"}\n"},
  };
  for (const Case& c : cases) {
    // Starting with text already in the string proves that the call appends and leaves earlier
    // content alone.
    std::string out = "prefix:";
    json::AppendCompactObjectLine(out, c.members);
    EXPECT_EQ(out, std::string("prefix:") + c.expected);
  }
}

}  // namespace
