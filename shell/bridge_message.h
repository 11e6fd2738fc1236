// The bridge's messages where the web view carries them as JSON text (WebView2's
// web messages): a call {"id": N, "command": "...", "args": {...}} from the
// page, and the reply {"id": N, "ok": true|false, "value": "..."} to it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"

struct BridgeCall {
  std::string id;  // the call's number as the page wrote it, echoed in the reply
  std::string command;
  std::map<std::string, BridgeArgument> args;
};

// Reads one call; nothing, with `error` set, when the text is not one.
std::optional<BridgeCall> bridge_parse_call(std::string_view json, std::string* error);

// Other JSON the web view hands over, read one level at a time: strings
// decoded, any other value as its JSON text. Nothing when the text is not one.
std::optional<std::map<std::string, BridgeArgument>> json_object_members(std::string_view json);
std::optional<std::vector<BridgeArgument>> json_array_elements(std::string_view json);

// The named argument lookup of a parsed call.
BridgeArguments bridge_call_arguments(const BridgeCall& call);

// The reply message for the call numbered `id`.
std::string bridge_reply_json(const std::string& id, const BridgeReply& reply);
