// The command bridge: commands a page calls on the native side, and the
// permission check of the link opener.
#pragma once

#include <functional>
#include <optional>
#include <string>

// One named argument of a call, as the page sent it.
struct BridgeArgument {
  enum class Type { kText, kNumber, kBoolean, kNull, kObject, kArray } type;
  std::string text;  // the text, or how the value reads in JSON
};
using BridgeArguments = std::function<std::optional<BridgeArgument>(const std::string& name)>;

struct BridgeReply {
  bool ok;
  std::string value;  // the resolved text, or the rejection message
};

struct Permissions {
  std::string window_label;  // the only window the set is granted to
};

// Hands an address (already written out again by outside_url) to the system;
// empty when it went, else why not.
using OutsideOpener = std::function<std::string(const std::string& url)>;

// Answers `command` from the window `label`. `open_url` asks `open` to hand a
// permitted address to the system's default handler.
BridgeReply bridge_handle(const Permissions& permissions, const std::string& label, const std::string& command,
                          const BridgeArguments& arguments, const OutsideOpener& open);

// True for addresses the link opener may open (see outside_url): http, https,
// mailto, tel, each in a form that reaches the handler as one argument.
bool bridge_url_permitted(const std::string& url);

extern const char kBridgeNativeWord[];
