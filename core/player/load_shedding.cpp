#include "load_shedding.h"

#include "log.h"
#include "player.h"
#include "decode_path.h"

namespace {

void shed(LpPlayer* p, LpShedding level) {
  if (p->run.shedding == level) return;
  // Said when the far-behind mode begins; the lighter level comes and goes too often.
  if (level == kLpShedAllButKeys) lp_log("video decoding far behind: decoding only key pictures");
  p->run.shedding = level;
}

// The share of the picture interval a decoder's time per picture must reach
// before it counts as unable to keep up.
constexpr double kSaturated = 0.8;
constexpr double kAveraging = 1.0 / 8;  // weight of the newest figure in an average

void average(double* into, double value) { *into = *into == 0 ? value : *into + (value - *into) * kAveraging; }

bool decoder_saturated(const LpPlayer* p) {
  double busy = p->run.decode_cost_ms > p->run.tick_gap_ms ? p->run.decode_cost_ms : p->run.tick_gap_ms;
  return p->run.frame_interval_ms > 0 && busy >= kSaturated * p->run.frame_interval_ms;
}

}  // namespace

void lp_shed_note_decode(LpPlayer* p, double cost_ms) { average(&p->run.decode_cost_ms, cost_ms); }

void lp_shed_note_tick(LpPlayer* p, int64_t now_us) {
  if (p->run.last_tick_us) average(&p->run.tick_gap_ms, double(now_us - p->run.last_tick_us) / 1000);
  p->run.last_tick_us = now_us;
}

void lp_shed_note_interval(LpPlayer* p, int64_t interval_ms) {
  if (interval_ms > 0 && interval_ms < 1000) average(&p->run.frame_interval_ms, double(interval_ms));
}

bool lp_shed_load(LpPlayer* p, const AVPacket* packet, int64_t behind_ms) {
  if (behind_ms > kLpShedTimelineJumpMs || behind_ms < -kLpShedTimelineJumpMs || !decoder_saturated(p)) {
    behind_ms = 0;
  }
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  // Where the current stretch of late packets began, in the stream's time.
  if (behind_ms <= kLpShedLateMs) {
    p->run.late_since_dts = AV_NOPTS_VALUE;
  } else if (p->run.late_since_dts == AV_NOPTS_VALUE || packet->dts < p->run.late_since_dts) {
    p->run.late_since_dts = packet->dts;
  }
  bool stuck = p->run.late_since_dts != AV_NOPTS_VALUE && packet->dts - p->run.late_since_dts >= kLpShedStuckLateMs;
  // Decoding in the page's pool, the pool sheds whole groups of pictures (in
  // turn across the players it decodes for, each up to its next key picture):
  // the player's own far-behind mode, judged from answers that include the
  // pool's queueing, would lock every tile of a wall into key pictures only.
  bool pool_sheds_groups = lp_decodes_in_worker(p);
  if (!pool_sheds_groups && (p->run.shedding == kLpShedAllButKeys || behind_ms > kLpShedFarBehindMs || stuck)) {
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

// A worker's time per picture is left out: a slow picture raises it for a
// while, and a worker behind shows in the shedding soon enough. The pool's
// players send ahead while they shed too: the pool orders calls by when they
// are due and sheds by lateness, and one held back to sending each packet when
// it is due reached the worker late every time and was shed again.
bool lp_shed_time_to_spare(const LpPlayer* p) {
  bool ticks_keep_up = p->run.frame_interval_ms <= 0 || p->run.tick_gap_ms < kSaturated * p->run.frame_interval_ms;
  return (p->run.shedding == kLpShedNothing || lp_decodes_in_worker(p)) && ticks_keep_up;
}

AVDiscard lp_shed_discard(const LpPlayer* p) {
  return p->run.shedding == kLpShedNothing ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
}

double lp_decode_lead_ms(const LpPlayer* p) {
  if (!lp_decodes_in_worker(p)) return 0;
  int threads = p->run.decoder_threads > 1 ? p->run.decoder_threads : 1;
  double lead = p->run.decode_cost_ms + (threads - 1) * p->run.frame_interval_ms;
  return lead < kLpMaxDecodeLeadMs ? lead : kLpMaxDecodeLeadMs;
}

void lp_shed_count_skipped(LpPlayer* p, bool discarding) {
  if (discarding) p->run.skipped_frames++;
}
