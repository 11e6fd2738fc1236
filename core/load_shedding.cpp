#include "load_shedding.h"

#include "log.h"
#include "player.h"

namespace {

void shed(LpPlayer* p, LpShedding level) {
  if (p->run.shedding == level) return;
  // Said when the far-behind mode begins; the lighter level comes and goes too often.
  if (level == kLpShedAllButKeys) lp_log("video decoding far behind: decoding only key pictures");
  p->run.shedding = level;
}

}  // namespace

bool lp_shed_load(LpPlayer* p, const AVPacket* packet, int64_t behind_ms) {
  if (behind_ms > kLpShedTimelineJumpMs || behind_ms < -kLpShedTimelineJumpMs) behind_ms = 0;
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  if (p->run.shedding == kLpShedAllButKeys || behind_ms > kLpShedFarBehindMs) {
    if (!key) {
      shed(p, kLpShedAllButKeys);
      p->run.skipped_frames++;
      return false;
    }
    // A key picture on time ends it; a late one is decoded and it goes on.
    if (behind_ms > kLpShedLateMs) {
      shed(p, kLpShedAllButKeys);
      return true;
    }
  }
  shed(p, behind_ms > kLpShedLateMs ? kLpShedNonReference : kLpShedNothing);
  return true;
}

AVDiscard lp_shed_discard(const LpPlayer* p) {
  return p->run.shedding == kLpShedNothing ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
}

void lp_shed_count_skipped(LpPlayer* p) {
  if (p->run.shedding != kLpShedNothing) p->run.skipped_frames++;
}
