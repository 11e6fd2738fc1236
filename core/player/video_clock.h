// The clock that paces video: the audio clock while sound plays, else the
// wall clock from the video base. Packets are released, and decoded pictures
// shown, as it reaches their timestamps.
#pragma once

#include <cstdint>

struct LpPlayer;

// Whether video follows the audio clock now.
bool lp_video_follows_audio(const LpPlayer* player);
// Where the clock stands at `now_us`, in ms of stream time (on the audio
// clock's time line).
int64_t lp_video_clock_ms(const LpPlayer* player, int64_t now_us);
