/*
 * Answers the commands a page calls by name and turns each outcome, failures included, into a
 * BridgeReply. Arguments are looked up by name and their type is checked before use. An address
 * passes outside_url before the caller's opener sees it, and this code keeps no state between
 * calls.
 */
#include "bridge.h"

#include "outside_url.h"

// The extern declaration in bridge.h gives this const external linkage; without it the array would
// be local to this file.
const char kBridgeNativeWord[] = "C++";

namespace {

BridgeReply reject(std::string message) { return {false, std::move(message)}; }

const char* type_name(BridgeArgument::Type type) {
  switch (type) {
    case BridgeArgument::Type::kText: return "a string";
    case BridgeArgument::Type::kNumber: return "a number";
    case BridgeArgument::Type::kBoolean: return "a boolean";
    case BridgeArgument::Type::kNull: return "null";
    case BridgeArgument::Type::kObject: return "an object";
    case BridgeArgument::Type::kArray: return "an array";
  }
  return "a value";
}

// A number 5 as `name` is rejected with "invalid type: a number `5`, expected a string".
BridgeReply greet(const BridgeArguments& arguments) {
  std::optional<BridgeArgument> name = arguments("name");
  if (!name) return reject("invalid args `name` for command `greet`: command greet missing required key name");
  if (name->type != BridgeArgument::Type::kText) {
    return reject(std::string("invalid args `name` for command `greet`: invalid type: ") + type_name(name->type) +
                  " `" + name->text + "`, expected a string");
  }
  return {true, "Hello, " + name->text + "! You've been greeted from " + kBridgeNativeWord + "!"};
}

}  // namespace

bool bridge_url_permitted(const std::string& url) { return outside_url(url).has_value(); }

BridgeReply bridge_handle(const Permissions& permissions, const std::string& label, const std::string& command,
                          const BridgeArguments& arguments, const OutsideOpener& open) {
  if (command == "greet") return greet(arguments);
  if (command == "open_url") {
    // Only open_url is tied to a window; the label is checked before the argument is even looked
    // up.
    if (label != permissions.window_label) return reject("open_url not allowed for window " + label);
    std::optional<BridgeArgument> url = arguments("url");
    if (!url || url->type != BridgeArgument::Type::kText) return reject("invalid args `url` for command `open_url`");
    // The address stays out of the replies: pages log them, and it may carry a token.
    std::optional<std::string> address = outside_url(url->text);
    if (!address) return reject("url not allowed by the scope");
    // The opener gets the address as outside_url wrote it, not the page's text; an empty result
    // means it was opened.
    std::string refused = open(*address);
    if (!refused.empty()) return reject(refused);
    return {true, ""};
  }
  return reject("command " + command + " not found");
}
