/*
 * Turns the platform's millisecond clock into integer microseconds, scaling whole seconds and the
 * remainder separately: 1234.5 ms becomes 1000000 + 234500.
 */
#include "clock.h"

#include <cmath>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
static double wall_clock_ms() { return emscripten_get_now(); }
#else
#include "host.h"
static double wall_clock_ms() { return host_wall_clock_ms(); }
#endif

int64_t lp_now_us() {
  double ms = wall_clock_ms();
  double seconds = std::floor(ms / 1000.0);
  return int64_t(seconds) * 1000000 + int64_t((ms - seconds * 1000.0) * 1000.0);
}

int64_t lp_now_ms() { return lp_now_us() / 1000; }
