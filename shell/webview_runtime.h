// Whether the installed web view runtime (WebView2 on Windows) can show the
// pages, and what the person is told when it cannot.
#pragma once

#include <string>

// The oldest WebView2 runtime with everything the shell uses.
extern const char kWebViewRuntimeMinimum[];

// Empty when `version` (the runtime's "major.minor.build.patch", or null when
// none is installed) is new enough; else the message naming what to install.
std::string webview_runtime_problem(const char* version);

// The message for a runtime, named by `version` ("120.0.2210.91", or words),
// that is older than the minimum.
std::string webview_runtime_too_old(const std::string& version);
