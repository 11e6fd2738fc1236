// The pages' console lines as the web view's developer protocol reports them.
#include <gtest/gtest.h>

#include "page_console.h"

// Turns the JSON parameters of a console event into one line of text: "console.", the event's
// type, a colon, then the arguments with a space before each. Line breaks inside an argument
// become " | ", so a stack trace still fills one line. Input that is not a complete event gives no
// line at all.
TEST(PageConsole, OneLinePerCallWithEachArgumentAsTheConsoleShowsIt) {
  struct Case {
    const char* parameters;
    const char* line;
  };
  // An undefined argument carries no value and is shown by its type; NaN, which JSON cannot hold
  // as a number, comes as text. The j delimiter is needed because the error text contains )"
  // itself, which would end a plain raw string.
  const Case cases[] = {
      {R"({"type":"log","args":[{"type":"string","value":"[core] opened \"a\""}],"executionContextId":1,"timestamp":1})",
       "console.log: [core] opened \"a\""},
      {R"({"type":"warning","args":[{"type":"string","value":"late"},{"type":"number","value":3.5,"description":"3.5"},
          {"type":"boolean","value":true},{"type":"undefined"},{"type":"number","unserializableValue":"NaN","description":"NaN"}]})",
       "console.warning: late 3.5 true undefined NaN"},
      {R"j({"type":"error","args":[{"type":"object","subtype":"error","description":"Error: x\n    at f (a.js:1:2)"}]})j",
       "console.error: Error: x |     at f (a.js:1:2)"},
      {R"({"type":"log","args":[]})", "console.log:"},
  };
  for (const Case& c : cases) {
    auto line = page_console_line(c.parameters);
    ASSERT_TRUE(line) << c.parameters;
    EXPECT_EQ(*line, c.line);
  }
  // Two are no JSON, one is an array, and two lack either args or type.
  for (const char* bad : {"", "[]", R"({"type":"log"})", R"({"args":[]})", R"({"type":"log","args":[1,})"}) {
    EXPECT_FALSE(page_console_line(bad)) << bad;
  }
}
