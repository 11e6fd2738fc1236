/*
 * Adds the wall time since wall_base_ms to the audio clock or video base.
 */
#include "video_clock.h"

#include "player.h"

bool lp_video_follows_audio(const LpPlayer* p) {
  // An audio clock of 0 means unset, as after the buffer runs empty.
  return p->audio_decoder && p->run.audio_clock_ms != 0 && !p->audio_off;
}

int64_t lp_video_clock_ms(const LpPlayer* p, int64_t now_us) {
  int64_t elapsed = now_us / 1000 - p->run.wall_base_ms;
  return (lp_video_follows_audio(p) ? p->run.audio_clock_ms : p->run.video_base_ms) + elapsed;
}
