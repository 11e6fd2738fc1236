// The shell's log lines. Each goes to the error stream and, once a platform
// has opened one, to a log file a person can find and attach to a report (a
// program started from the Windows desktop has no visible error stream).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Writes one line (no newline in `format`), printf-style.
void shell_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on lines also go to `path`, each with the local time before it.
// When the file would pass `limit` bytes it becomes `<stem>.old<ext>` (one
// older file, replaced each time) and a new file starts, so the two never hold
// much more than twice the limit. False when the file cannot be opened.
bool shell_log_to_file(const std::filesystem::path& path, size_t limit);

// Lines go to the error stream only, and the file is closed.
void shell_log_close_file();

// `url` as a log line may show it: without its user name and password, its
// query and its fragment, where stream servers put tokens ("?token=" becomes
// "?…"). Log files are attached to problem reports.
std::string log_url(std::string_view url);

// The size past which the log file starts again.
constexpr size_t kShellLogLimit = 1 << 20;
