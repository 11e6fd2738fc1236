// The command bridge: greet, unknown commands and the link opener's URL check.
#include <gtest/gtest.h>

#include <map>

#include "bridge.h"

namespace {

using Type = BridgeArgument::Type;

// Runs commands through bridge_handle without any JSON: a map of values serves as the argument
// lookup, and an opener that records URLs takes the place of the system. Tests read the reply's ok
// flag and text, and for open_url the recorded list too, since a refusal has to show in both. The
// lookup captures its map by value, so it stays valid after the function that made it has
// returned.
BridgeArguments args(std::map<std::string, BridgeArgument> values) {
  return [values](const std::string& name) -> std::optional<BridgeArgument> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

const Permissions kMain{"main"};

BridgeReply call(const std::string& command, std::map<std::string, BridgeArgument> values,
                 std::vector<std::string>* opened = nullptr, const std::string& label = "main") {
  return bridge_handle(kMain, label, command, args(std::move(values)), [opened](const std::string& url) {
    if (opened) opened->push_back(url);
    return std::string();
  });
}

}  // namespace

TEST(Bridge, GreetAnswersWithTheName) {
  BridgeReply reply = call("greet", {{"name", {Type::kText, "Ann"}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "Hello, Ann! You've been greeted from C++!");
  // An empty name is still text, so it is greeted and not rejected.
  EXPECT_EQ(call("greet", {{"name", {Type::kText, ""}}}).value, "Hello, ! You've been greeted from C++!");
}

TEST(Bridge, GreetRejectsAMissingOrNonTextName) {
  // No arguments at all, a number, a JSON null, and text under another name: null counts as a
  // wrong type, not as an empty string.
  for (const auto& values : std::vector<std::map<std::string, BridgeArgument>>{
           {}, {{"name", {Type::kNumber, "42"}}}, {{"name", {Type::kNull, "null"}}}, {{"other", {Type::kText, "x"}}}}) {
    BridgeReply reply = call("greet", values);
    EXPECT_FALSE(reply.ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(reply.value.rfind("invalid args `name` for command `greet`: ", 0), 0u) << reply.value;
  }
  EXPECT_NE(call("greet", {{"name", {Type::kNumber, "42"}}}).value.find("42"), std::string::npos);
}

TEST(Bridge, UnknownCommandsAreRejectedByName) {
  BridgeReply reply = call("format_disk", {});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "command format_disk not found");
}

TEST(Bridge, OpenUrlOnlyForPermittedSchemes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.example.com/about", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:team@example.com", true},       {"tel:+4930123456", true},    {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},          {"data:text/html,x", false},   {"ftp://example.com", false},
      {"http:example.com", false},             {"https://", false},           {"mailto:", false},
      {"", false},                             {"://nothing", false},         {"smb://server/share", false},
  };
  for (const auto& [url, permitted] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(bridge_url_permitted(url), permitted);
    std::vector<std::string> opened;
    BridgeReply reply = call("open_url", {{"url", {Type::kText, url}}}, &opened);
    // The recording opener returns true for whatever it gets, so a false reply here comes from the
    // URL check and not from a failed opening.
    EXPECT_EQ(reply.ok, permitted);
    EXPECT_EQ(opened.size(), permitted ? 1u : 0u) << "refused addresses never reach the system";
  }
}

TEST(Bridge, OpenUrlIsGrantedToTheMainWindowOnly) {
  std::vector<std::string> opened;
  BridgeReply reply = call("open_url", {{"url", {Type::kText, "https://example.com"}}}, &opened, "other");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(opened.empty());
}
