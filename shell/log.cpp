/*
 * Formats each log line once, sends it to the error stream and, while a file is open, appends it
 * there with a time stamp. Opening, closing and writing share one record guarded by its mutex,
 * with a running byte count that decides when the file is rotated. The URL shortener stands apart:
 * it touches no shared state, and callers apply it before they log an address.
 */
#include "log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

namespace {

// Everything after `lock` is read and changed only while it is held. A null `file` means lines go
// to the error stream alone.
struct LogFile {
  std::mutex lock;
  std::filesystem::path path;
  FILE* file = nullptr;
  size_t size = 0;
  size_t limit = 0;
};

LogFile& log_file() {
  // Built on first use, so logging also works from another file's static initializers.
  static LogFile instance;
  return instance;
}

FILE* open_for_append(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");  // a wide path: user folders may have any name
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

std::filesystem::path older_file(const std::filesystem::path& path) {
  std::filesystem::path older = path;
  return older.replace_filename(path.stem().string() + ".old" + path.extension().string());
}

// The file is full: it becomes the older one and a new one starts.
void start_again(LogFile& log) {
  // Needs the lock held and an open file, since fclose does not accept null. Closing comes before
  // the rename because Windows may refuse to rename an open file.
  std::fclose(log.file);
  std::error_code ignored;
  std::filesystem::rename(log.path, older_file(log.path), ignored);  // replaces the older file
  log.file = open_for_append(log.path);
  log.size = 0;
}

}  // namespace

bool shell_log_to_file(const std::filesystem::path& path, size_t limit) {
  LogFile& log = log_file();
  std::lock_guard<std::mutex> hold(log.lock);
  if (log.file) std::fclose(log.file);
  log.path = path;
  log.limit = limit;
  log.file = open_for_append(path);
  if (!log.file) return false;
  std::error_code unknown;
  uintmax_t size = std::filesystem::file_size(path, unknown);
  // Counts what earlier runs left, so the limit covers the whole file and not just this run's
  // lines.
  log.size = unknown ? 0 : size_t(size);
  if (log.size >= limit) start_again(log);
  return log.file != nullptr;
}

void shell_log_close_file() {
  LogFile& log = log_file();
  std::lock_guard<std::mutex> hold(log.lock);
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
}

void shell_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf, which only measures, uses up `args`; the second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  const char* text = line.c_str();
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);

  LogFile& log = log_file();
  std::lock_guard<std::mutex> hold(log.lock);
  if (!log.file) return;
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  size_t length = std::strlen(when) + 1 + line.size() + 1;
  // An empty file is never rotated, so a line longer than the limit is still written whole. "abc"
  // counts 24 bytes: 19 of time, a space, 3 of text and the newline.
  if (log.size + length > log.limit && log.size > 0) start_again(log);
  // Rotation may have failed to reopen the file.
  if (!log.file) return;
  std::fprintf(log.file, "%s %s\n", when, text);
  std::fflush(log.file);
  log.size += length;
}

std::string log_url(std::string_view url) {
  std::string out;
  size_t scheme_end = url.find("://");
  size_t path_start = 0;
  if (scheme_end != std::string_view::npos && url.find_first_of("/?#") == scheme_end + 1) {
    size_t authority_start = scheme_end + 3;
    size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
    std::string_view authority = url.substr(authority_start, authority_end - authority_start);
    size_t at = authority.rfind('@');
    out.append(url.substr(0, authority_start));
    out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
    path_start = authority_end;
  }
  std::string_view rest = url.substr(path_start);
  size_t cut = rest.find_first_of("?#");
  out.append(rest.substr(0, cut));
  if (cut != std::string_view::npos) out.append(rest[cut] == '?' ? "?..." : "#...");
  return out;
}
