// No silent freeze: while a stream's data keeps coming but nothing of it is
// shown or heard for a while, the player says so once, naming why as far as
// it can tell, until pictures (or sound) come again.
#pragma once

#include <cstdint>

struct LpPlayer;

// How long data may come with nothing shown, or nothing heard, before it is said.
constexpr int64_t kLpStallAfterUs = 3'000'000;

// Looks at the run once (the statistics tick).
void lp_watch_stalls(LpPlayer* player, int64_t now_us);
// What the watch is told: data of a track arrived; a picture was shown; sound was played.
void lp_note_video_arrived(LpPlayer* player, int64_t now_us);
void lp_note_audio_arrived(LpPlayer* player, int64_t now_us);
void lp_note_picture_shown(LpPlayer* player, int64_t now_us);
void lp_note_sound_played(LpPlayer* player, int64_t now_us);
