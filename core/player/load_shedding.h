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
// Late for this long of the stream without catching up (a camera's stream
// has no pictures for the lighter level to skip, and a decoder with no time
// to spare never makes up the delay), the far level too.
constexpr int64_t kLpShedStuckLateMs = 2000;
// Further still is no slow decoder (the catch-up cuts such a backlog) but a
// timeline that started again (a publisher's restart): nothing is shed for it.
constexpr int64_t kLpShedTimelineJumpMs = 5000;

// Decides, for a released video packet `behind_ms` past due, how much is
// decoded; false when the packet is skipped without decoding (counted).
// Only a decoder that cannot keep up sheds — the worker takes about a
// picture's interval per picture, or the page's thread is so busy that its
// video ticks come that far apart: pictures late because the stream came late
// (a stall, then a burst) are the catch-up's to cut, and a decoder with time
// to spare catches up by itself.
bool lp_shed_load(LpPlayer* player, const AVPacket* packet, int64_t behind_ms);
// Averages what decoding a picture took, the stream's picture interval and
// the time between video ticks.
void lp_shed_note_decode(LpPlayer* player, double cost_ms);
void lp_shed_note_interval(LpPlayer* player, int64_t interval_ms);
void lp_shed_note_tick(LpPlayer* player, int64_t now_us);
// The decoder's discard level for the current shedding.
AVDiscard lp_shed_discard(const LpPlayer* player);
// Whether the video decoder has time to spare: it sheds nothing and the
// page's thread keeps up (the video ticks come about as often as pictures or
// more: a page decoder that cannot keep up holds them back).
bool lp_shed_time_to_spare(const LpPlayer* player);
// A decode call gave no picture: one the decoder skipped, if the packet went
// to it with pictures nothing refers to discarded (`discarding`: the
// shedding when the packet was sent, which for the worker is not the
// shedding when its answer comes).
void lp_shed_count_skipped(LpPlayer* player, bool discarding);
// How much earlier than due a packet goes to a decoder that answers later
// (the video worker: the way there and back, and one picture interval more
// for each frame thread beyond the first, which hold pictures back), so its
// picture is shown on time instead of late; 0 for the page's own decoder,
// which shows the picture within the tick. At most kLpMaxDecodeLeadMs.
constexpr double kLpMaxDecodeLeadMs = 500;
double lp_decode_lead_ms(const LpPlayer* player);
