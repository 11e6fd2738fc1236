// The page's side of the video worker: calls to the worker's decoder and the
// handlers of its replies (which come in call order).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

struct LpPlayer;

// Decoding calls out at the worker at once: the next packet waits in the
// worker's queue, so the worker does not idle between a reply and the next
// video tick (with several workers on few cores that idling left each worker
// just short of the stream's rate, and pictures fell ever further behind).
constexpr int kLpWorkerCallsInFlight = 2;

// A worker call whose reply goes to `handler` (one of the two below).
void lp_worker_call(LpPlayer* player, const char* entry, const uint8_t* data, int length,
                    void (*handler)(const uint8_t*, int, void*));
// Sends the worker what a video configuration record asks of it.
void lp_worker_configure(LpPlayer* player, int codec_id);
void on_open_video_codec(const uint8_t* reply, int length, void* player);
void on_decode_video_frame(const uint8_t* reply, int length, void* player);
// Pictures drawn on a 2D canvas are converted by the worker for the view:
// sends it the view when the output's serial changed since it was last told,
// or with `redraw` always (its reply is the last picture again, for the new view).
void lp_worker_follow_view(LpPlayer* player, bool redraw);
// Asks the worker for its last picture whole (a screenshot); the host gets it
// with host_whole_picture. 1 when asked.
int lp_ask_worker_whole_picture(LpPlayer* player);
// Sends a released packet (behind room for the worker's packet header) to
// the worker's decoder at `now_us`, with the shedding's discard level.
void lp_worker_decode(LpPlayer* player, AVPacket* packet, int64_t now_us);
