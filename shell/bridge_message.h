// The bridge's messages where the web view carries them as JSON text (WebView2's
// web messages): a call {"id": N, "command": "...", "args": {...}} from the
// page, and the reply {"id": N, "ok": true|false, "value": "..."} to it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge.h"

struct BridgeCall {
  std::string id;  // the call's number as the page wrote it, echoed in the reply
  std::string command;
  std::map<std::string, BridgeArgument> args;
};

// Reads one call; nothing, with `error` set, when the text is not one.
std::optional<BridgeCall> bridge_parse_call(std::string_view json, std::string* error);

// The named argument lookup of a parsed call.
BridgeArguments bridge_call_arguments(const BridgeCall& call);

// The reply message for the call numbered `id`.
std::string bridge_reply_json(const std::string& id, const BridgeReply& reply);
