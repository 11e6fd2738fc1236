// Load shedding: when released pictures fall behind, the decoder skips work
// instead of falling further behind (which the late rule would then show as
// one picture in five). Sound is never touched.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct LpPlayer;

// How much of the stream the video decoder decodes.
enum LpShedding : uint8_t {
  kLpShedNothing = 0,
  kLpShedNonReference = 1,  // pictures no other refers to are skipped by the decoder
  kLpShedAllButKeys = 2,    // only key pictures are decoded, until one is on time
};

// A released picture this far past due (ms) has its non-reference pictures skipped...
constexpr int64_t kLpShedLateMs = 201;
// ...and this far, all but key pictures, until a key picture is on time again.
constexpr int64_t kLpShedFarBehindMs = 1000;
// Further still is no slow decoder (the catch-up cuts such a backlog) but a
// timeline that started again (a publisher's restart): nothing is shed for it.
constexpr int64_t kLpShedTimelineJumpMs = 5000;

// Decides, for a released video packet `behind_ms` past due, how much is
// decoded; false when the packet is skipped without decoding (counted).
bool lp_shed_load(LpPlayer* player, const AVPacket* packet, int64_t behind_ms);
// The decoder's discard level for the current shedding.
AVDiscard lp_shed_discard(const LpPlayer* player);
// A decode call gave no picture: one the decoder skipped, when it skips any.
void lp_shed_count_skipped(LpPlayer* player);
