// Buffering and catch-up steps run by the packet handler for every packet.
#pragma once

#include <cstdint>

struct LpPlayer;

void lp_buffer_state_step(LpPlayer* player, int64_t now_us);
void lp_catch_up_step(LpPlayer* player, int64_t now_us);
