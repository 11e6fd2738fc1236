// Bridge calls carried as JSON text (WebView2's web messages): reading a call
// from page text, and the reply that settles it.
#include <gtest/gtest.h>

#include "bridge_message.h"

namespace {

using Type = BridgeArgument::Type;

// Feeds JSON text to bridge_parse_call and checks the call that comes out, the reason given when
// none does, and the JSON that bridge_reply_json builds. Parsed arguments keep their JSON type and
// text, and bridge_call_arguments turns them into a lookup by name, the form bridge_handle takes.
// The last test joins the whole path: parse, look up, handle, then reply under the call's own id.
// The helper passes a throwaway string when a test does not ask for the reason, so the parser gets
// a place to write it either way.
std::optional<BridgeCall> parse(const std::string& json, std::string* error = nullptr) {
  std::string ignored;
  return bridge_parse_call(json, error ? error : &ignored);
}

}  // namespace

TEST(BridgeMessage, ReadsACallWithItsArgumentsTypedAsThePageSentThem) {
  auto call = parse(R"( {"id": 7, "command": "greet",
      "args": {"name": "Ada", "n": -1.5e3, "yes": true, "none": null, "list": [1, [2, {"a": "]"}]], "o": {"k": "v"}}} )");
  ASSERT_TRUE(call);
  // The id stays the text of the JSON number, so the reply can repeat it without a conversion.
  EXPECT_EQ(call->id, "7");
  EXPECT_EQ(call->command, "greet");
  struct Case {
    const char* name;
    Type type;
    const char* text;
  };
  // Strings lose their quotes and escapes, while numbers keep their spelling: -1.5e3 does not
  // become -1500. Arrays and objects stay raw JSON, spaces included. The "]" inside a string in
  // the list shows that a bracket in quoted text must not end the array.
  const Case cases[] = {
      {"name", Type::kText, "Ada"},   {"n", Type::kNumber, "-1.5e3"},
      {"yes", Type::kBoolean, "true"}, {"none", Type::kNull, "null"},
      {"list", Type::kArray, R"([1, [2, {"a": "]"}]])"}, {"o", Type::kObject, R"({"k": "v"})"},
  };
  BridgeArguments lookup = bridge_call_arguments(*call);
  for (const Case& c : cases) {
    auto value = lookup(c.name);
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(value->type, c.type) << c.name;
    EXPECT_EQ(value->text, c.text) << c.name;
  }
  // An absent name gives an empty optional, unlike "none" above, which is present with type kNull.
  EXPECT_FALSE(lookup("missing"));
}

TEST(BridgeMessage, StringEscapesBecomeUtf8AndLoneSurrogatesAReplacementCharacter) {
  // The pair d83d de00 joins to 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in UTF-8. A
  // half without its partner becomes U+FFFD (EF BF BD), and what follows it must survive, as the x
  // and the A do. The literal before "A" is split because A is a hex digit and would be read into
  // the \xBD escape.
  const std::pair<const char*, const char*> cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\n\t\r\b\f")", "\n\t\r\b\f"},
      {R"("\u00fc\u20AC")", "\xC3\xBC\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},       // a pair: one character
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},               // a high half alone
      {R"("\ude00")", "\xEF\xBF\xBD"},                 // a low half alone
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},       // a half, then no pair
      {"\"\xC3\xBC\"", "\xC3\xBC"},                    // UTF-8 as it is
  };
  for (const auto& [json, text] : cases) {
    // Each json value brings its own quotes, so it is pasted in as it is.
    auto call = parse(std::string(R"({"id":1,"command":"greet","args":{"name":)") + json + "}}");
    ASSERT_TRUE(call) << json;
    EXPECT_EQ(call->args.at("name").text, text) << json;
  }
}

TEST(BridgeMessage, TextThatIsNoCallIsRefusedWithAReason) {
  // Apart from the first three, each text is a valid call with one thing broken. Leading zeros
  // (01) and an exponent without digits (1e) are no JSON numbers, and in the last case the open
  // string swallows the closing braces.
  const char* cases[] = {
      "",
      "[]",
      "{",
      R"({"command":"greet"})",                      // no id
      R"({"id":"1","command":"greet"})",             // id not a number
      R"({"id":1})",                                 // no command
      R"({"id":1,"command":7})",
      R"({"id":1,"command":"greet"} trailing)",
      R"({"id":01,"command":"greet"})",
      R"({"id":1,"command":"gr
eet"})",                                            // raw control character
      R"({"id":1,"command":"greet","args":{"name":"\x"}})",
      R"({"id":1,"command":"greet","args":{"name":"\u12"}})",
      R"({"id":1,"command":"greet","args":{"name":tru}})",
      R"({"id":1,"command":"greet","args":{"name" "x"}})",
      R"({"id":1,"command":"greet","args":{"name":"x",}})",
      R"({"id":1e,"command":"greet"})",
      "{\"id\":1,\"command\":\"greet\",\"args\":{\"name\":\"unclosed}}",
  };
  for (const char* json : cases) {
    // A fresh string for each case, so a reason left by the one before cannot pass the check.
    std::string error;
    EXPECT_FALSE(parse(json, &error)) << json;
    EXPECT_NE(error.find("not a bridge call"), std::string::npos) << json;
  }
}

TEST(BridgeMessage, DeepNestingIsRefusedRatherThanRecursedInto) {
  // The brackets balance, so depth is the only ground for refusal. A parser that recursed once per
  // level without a limit could run out of stack here.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string error;
  EXPECT_FALSE(parse(R"({"id":1,"command":"greet","args":{"x":)" + deep + "}}", &error));
  EXPECT_NE(error.find("nested too deeply"), std::string::npos);
  std::string fine = std::string(50, '[') + std::string(50, ']');
  EXPECT_TRUE(parse(R"({"id":1,"command":"greet","args":{"x":)" + fine + "}}"));
}

TEST(BridgeMessage, RepliesCarryTheCallsIdAndEscapeTheirText) {
  EXPECT_EQ(bridge_reply_json("3", {true, "Hello, Ada! You've been greeted from C++!"}),
            R"({"id":3,"ok":true,"value":"Hello, Ada! You've been greeted from C++!"})");
  EXPECT_EQ(bridge_reply_json("12", {false, "quote \" backslash \\ line\nend \x01"}),
            R"({"id":12,"ok":false,"value":"quote \" backslash \\ line\nend \u0001"})");
}

TEST(BridgeMessage, GreetThroughMessagesAnswersAndRejectsAsTheBridgeDoes) {
  Permissions permissions{"main"};
  auto answer = [&](const std::string& json) {
    auto call = parse(json);
    EXPECT_TRUE(call) << json;
    BridgeReply reply = bridge_handle(permissions, "main", call->command, bridge_call_arguments(*call),
                                      [](const std::string&) { return std::string(); });
    return bridge_reply_json(call->id, reply);
  };
  EXPECT_EQ(answer(R"({"id":1,"command":"greet","args":{"name":"Bob"}})"),
            R"({"id":1,"ok":true,"value":"Hello, Bob! You've been greeted from C++!"})");
  EXPECT_EQ(answer(R"({"id":2,"command":"greet","args":{"name":42}})"),
            R"({"id":2,"ok":false,"value":"invalid args `name` for command `greet`: invalid type: a number `42`, expected a string"})");
  EXPECT_EQ(answer(R"({"id":3,"command":"nope","args":{}})"), R"({"id":3,"ok":false,"value":"command nope not found"})");
}
