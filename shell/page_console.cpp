#include "page_console.h"

#include "bridge_message.h"

namespace {

// One argument as the console shows it: strings as they are, numbers and
// the like as their value, objects by their description (the pages' console
// script has already turned plain objects into JSON text).
std::string argument_text(const BridgeArgument& argument) {
  if (argument.type != BridgeArgument::Type::kObject) return argument.text;
  auto remote = json_object_members(argument.text);
  if (!remote) return argument.text;
  for (const char* field : {"value", "unserializableValue", "description", "type"}) {
    auto found = remote->find(field);
    if (found != remote->end()) return found->second.text;
  }
  return argument.text;
}

}  // namespace

std::optional<std::string> page_console_line(std::string_view parameters_json) {
  auto parameters = json_object_members(parameters_json);
  if (!parameters) return std::nullopt;
  auto kind = parameters->find("type");
  auto args = parameters->find("args");
  if (kind == parameters->end() || kind->second.type != BridgeArgument::Type::kText || args == parameters->end()) {
    return std::nullopt;
  }
  auto elements = json_array_elements(args->second.text);
  if (!elements) return std::nullopt;
  std::string line = "console." + kind->second.text + ":";
  for (const BridgeArgument& argument : *elements) line += " " + argument_text(argument);
  std::string one_line;  // one record per line: a stack's lines joined by " | "
  for (size_t i = 0; i < line.size(); i++) {
    if (line[i] == '\r') continue;
    one_line += line[i] == '\n' ? std::string(" | ") : std::string(1, line[i]);
  }
  return one_line;
}
