// Data made from files at build time (see shell/CMakeLists.txt).
#pragma once

extern const unsigned char kWindowIcon[64 * 64 * 4];  // from icons/player.ico
extern const char* const kBridgeScript;               // scripts/bridge.js
extern const char* const kLinkOpenerScript;           // scripts/link_opener.js
extern const char* const kConsoleLinesScript;         // scripts/console_lines.js
