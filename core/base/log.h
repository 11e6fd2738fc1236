// The core's diagnostics: single lines on its standard output, which the host
// shows on its console (the web view's console, or a test's captured output).
#pragma once

// Prints one line (the newline is added) and flushes it at once, so lines keep
// their order with the host's own output.
void lp_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
