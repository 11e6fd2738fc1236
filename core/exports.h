// Declarations of the core's exported entry points.
#pragma once

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define LP_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define LP_EXPORT extern "C"
#endif

LP_EXPORT int lp_init(int, int);
LP_EXPORT const char* lp_version(void);
