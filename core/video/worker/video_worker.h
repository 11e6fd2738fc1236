// The video worker's side: one decoder of the page's decoding pool, run in a
// web worker by that worker's instance of the core (which hosts the decoders
// of several players), answering the worker's entry points. The host
// writes each call's bytes into `lp_worker_input` and calls the entry point
// with their length; each returns the length of its reply, read at
// `lp_worker_reply` (0: an empty reply).
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "exports.h"
#include "picture_convert.h"
#include "picture_layout.h"
#include "video_decoder.h"
#include "worker_message.h"

struct LpWorkerDecoder {
  LpVideoDecoder decoder;
  AVFrame* shown;  // the last picture's frame: the host packs its planes, a redraw converts it again
  AVPacket* packet;  // its buffer holds the input, padded as the decoder wants
  LpConvertBuffer convert;  // the shown frame's planes converted again (a redraw)
  bool skip_error_frame;
  int32_t reply_length;  // of the picture reply being built (0: none)
  std::vector<uint8_t> reply;
  LpPlaneCopy planes[3];  // a picture reply's planes, for the host to pack (see below)
  // Pictures drawn on a 2D canvas: replies are RGBA, converted for this view.
  bool converts;
  LpViewLayout view;
  LpConvertBuffer rgba;
};

LP_EXPORT LpWorkerDecoder* lp_worker_create(void);
LP_EXPORT void lp_worker_release(LpWorkerDecoder* worker);
// Room for the next call's `length` bytes, or nullptr.
LP_EXPORT uint8_t* lp_worker_input(LpWorkerDecoder* worker, int length);
// A negative length is a failed call: its reply is the reason, a NUL-terminated text.
LP_EXPORT const uint8_t* lp_worker_reply(LpWorkerDecoder* worker);
// A picture reply (decode_video_frame) holds only the message's header: the
// host packs the planes behind it from here, straight into the buffer it
// sends to the page (valid until the next call).
LP_EXPORT const LpPlaneCopy* lp_worker_reply_planes(LpWorkerDecoder* worker);

LP_EXPORT int lp_worker_skip_error_frame(LpWorkerDecoder* worker, int length);
LP_EXPORT int lp_worker_open_video_codec(LpWorkerDecoder* worker, int length);
LP_EXPORT int lp_worker_decode_video_frame(LpWorkerDecoder* worker, int length);
LP_EXPORT int lp_worker_close_video_codec(LpWorkerDecoder* worker, int length);
LP_EXPORT int lp_worker_grant_threads(LpWorkerDecoder* worker, int length);
// The view pictures are converted for (kLpWorkerViewMessage bytes); from then
// on picture replies are RGBA. Its reply is the last picture again for the new
// view when the message asks for a redraw and there is one.
LP_EXPORT int lp_worker_set_view(LpWorkerDecoder* worker, int length);
// The last picture, whole and at its own size, as RGBA (a screenshot).
LP_EXPORT int lp_worker_whole_picture(LpWorkerDecoder* worker, int length);
