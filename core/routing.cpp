// The packet handler: where every demultiplexed packet arrives.
// Queueing, decoder choice and the feeds are added with playback.
#include "exports.h"
#include "player.h"

namespace {
constexpr int kNotStarted = -1001;
}

LP_EXPORT int lp_on_packet(LpPlayer* player, int, const uint8_t*, int, int32_t, int32_t, int) {
  if (!player->started) return kNotStarted;
  return 0;
}
