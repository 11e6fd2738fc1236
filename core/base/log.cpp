/*
 * Passes printf-style arguments on to stdout, ending and flushing each line.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

void lp_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
