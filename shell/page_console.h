// The pages' console lines where the web view reports them through its
// developer protocol (WebView2: the Runtime.consoleAPICalled event), as the
// one line of text the log keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// "console.<kind>: <arguments separated by spaces>" from the event's
// parameters; nothing when they are not such an event's.
std::optional<std::string> page_console_line(std::string_view parameters_json);
