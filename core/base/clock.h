// The wall clock, in the two forms the core uses.
#pragma once

#include <cstdint>

// Microseconds: whole seconds x 1,000,000 plus the remaining milliseconds x 1000.
int64_t lp_now_us();
// Milliseconds: lp_now_us() / 1000.
int64_t lp_now_ms();
