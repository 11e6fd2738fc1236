// The interval ticks of a run. Packet release from the queues is added with
// playback; until then the video tick has nothing to release.
#include "exports.h"
#include "host.h"
#include "player.h"

LP_EXPORT void lp_video_tick(LpPlayer*) {}

LP_EXPORT void lp_stats_tick(LpPlayer* player) {
  host_notice_stats(player, 0, player->frame_count, player->audio_bytes * 8,
                    player->video_bytes * 8, 0, int32_t(player->last_video_dts_ms));
  player->frame_count = 0;
  player->audio_bytes = 0;
  player->video_bytes = 0;
}
