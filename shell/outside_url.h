// Addresses the shell hands to the system's default handler (browser, mail,
// phone). The handler is another program reached through a command line
// (ShellExecuteW, xdg-open), so an address is parsed and written out again,
// never passed on as the page wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The address as the system gets it, or nothing when it may not go there:
// schemes http, https, mailto and tel only; no quotes, spaces, backslashes or
// control characters anywhere; http(s) with a host and no user name or
// password; mailto without its `attach`/`attachment` fields (a page must not
// make the mail program send a file of the person's). The scheme and the host
// come back in lower case.
std::optional<std::string> outside_url(std::string_view url);
