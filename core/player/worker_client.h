// The page's side of the video worker: calls to the worker's decoder and the
// handlers of its replies (which come in call order).
#pragma once

#include <cstdint>

#include "host.h"

extern "C" {
#include <libavcodec/packet.h>
}

struct LpPlayer;

// Decoding calls out at the worker at once: the next packet waits in the
// worker's queue, so the worker does not idle between a reply and the next
// video tick (with several workers on few cores that idling left each worker
// just short of the stream's rate, and pictures fell ever further behind).
constexpr int kLpWorkerCallsInFlight = 2;

// A worker call, numbered; its reply goes to `handler` (null: none wanted).
void lp_worker_call(LpPlayer* player, const char* entry, const uint8_t* data, int length,
                    LpWorkerReplyCallback handler);
// Sends the worker what a video configuration record asks of it; `changed`:
// the record differs from the last (the worker's decoder takes it at the next
// key picture).
void lp_worker_configure(LpPlayer* player, int codec_id, bool changed);
// The worker died or its decoder failed: said once, and the page decodes
// the rest of the run.
void lp_worker_lost(LpPlayer* player, const char* why);
void on_open_video_codec(const uint8_t* reply, int length, void* player, uint32_t call);
// A decoding reply: a picture message, one byte saying why there is none
// (LpNoPicture), empty, or failed.
void on_decode_video_frame(const uint8_t* reply, int length, void* player, uint32_t call);
// Pictures drawn on a 2D canvas are converted by the worker for the view:
// sends it the view when the output's serial changed since it was last told,
// or with `again` always. Its reply is the last picture laid out for the view.
void lp_worker_follow_view(LpPlayer* player, bool again);
// Asks the worker for its last picture whole (a screenshot); the host gets it
// with host_whole_picture. 1 when asked.
int lp_ask_worker_whole_picture(LpPlayer* player);
// Sends a released packet (behind room for the worker's packet header) to
// the worker's decoder at `now_us`, with the shedding's discard level and
// the time until its picture is due (`due_in_ms`, negative when late).
void lp_worker_decode(LpPlayer* player, AVPacket* packet, int64_t now_us, int64_t due_in_ms);
