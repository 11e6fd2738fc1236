// No silent freeze: while a stream's data keeps coming but nothing of it is
// shown or heard for a while, the player says so once, naming why as far as
// it can tell, until pictures (or sound) come again.
#pragma once

#include <cstdint>

struct LpPlayer;
struct LpTrackWatch;

// How long data may come with nothing shown, or nothing heard, before it is said.
constexpr int64_t kLpStallAfterUs = 3'000'000;

// Looks at the run once (the statistics tick).
void lp_watch_stalls(LpPlayer* player, int64_t now_us);
// What the watch is told of a track (the run's video_watch or audio_watch):
// its data arrived; it was output (a picture shown, sound played).
void lp_note_arrived(LpTrackWatch* track, int64_t now_us);
void lp_note_output(LpTrackWatch* track, int64_t now_us);
