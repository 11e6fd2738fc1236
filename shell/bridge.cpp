/*
 * Answers commands that a page sends to the native side. bridge_handle picks the command by name,
 * checks its arguments and returns a reply holding either the result or a rejection text; it keeps
 * no state between calls. Opening an address passes three checks in order, the window's label, the
 * argument's type and bridge_url_permitted, before the open callback is called.
 */
#include "bridge.h"

#include <cctype>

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
  // Reached only by a value outside the enumeration.
  return "a value";
}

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

bool bridge_url_permitted(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme;
  for (size_t i = 0; i < colon; i++) {
    char c = url[i];
    // The cast matters because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    scheme += char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme == "mailto" || scheme == "tel") return colon + 1 < url.size();
  if (scheme == "http" || scheme == "https") return url.compare(colon, 3, "://") == 0 && colon + 3 < url.size();
  return false;
}

BridgeReply bridge_handle(const Permissions& permissions, const std::string& label, const std::string& command,
                          const BridgeArguments& arguments, const std::function<bool(const std::string&)>& open) {
  // Greeting needs no permission, so the label is not looked at here.
  if (command == "greet") return greet(arguments);
  if (command == "open_url") {
    if (label != permissions.window_label) return reject("open_url not allowed for window " + label);
    std::optional<BridgeArgument> url = arguments("url");
    if (!url || url->type != BridgeArgument::Type::kText) return reject("invalid args `url` for command `open_url`");
    if (!bridge_url_permitted(url->text)) return reject("url not allowed by the scope: " + url->text);
    if (!open(url->text)) return reject("cannot open " + url->text);
    return {true, ""};
  }
  return reject("command " + command + " not found");
}
