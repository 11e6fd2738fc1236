#include "video_worker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "byte_order.h"
#include "log.h"
#include "picture_rgba.h"
#include "worker_message.h"

namespace {

int reply_text(LpWorkerDecoder* w, const char* text) {
  size_t n = std::strlen(text) + 1;  // with its NUL
  w->reply.assign(text, text + n);
  return int(n);
}

// The reply for a picture: its planes as decoded, or RGBA laid out for `view`.
int reply_picture(LpWorkerDecoder* w, const LpPicture& picture, const LpViewLayout* view) {
  w->reply.resize(kLpPictureMessageHeader);
  if (!view) return int(lp_plan_picture_message(picture, w->reply.data(), w->planes));
  LpPicture rgba;
  if (!lp_picture_for_view(picture, *view, &w->rgba, &rgba)) return 0;
  return int(lp_plan_picture_message(rgba, w->reply.data(), w->planes));
}

}  // namespace

LP_EXPORT LpWorkerDecoder* lp_worker_create(void) {
  auto* w = new (std::nothrow) LpWorkerDecoder{};
  if (!w) return nullptr;
  w->shown = av_frame_alloc();
  w->packet = av_packet_alloc();
  if (!w->shown || !w->packet) {
    lp_worker_release(w);
    return nullptr;
  }
  return w;
}

LP_EXPORT void lp_worker_release(LpWorkerDecoder* w) {
  if (!w) return;
  lp_video_decoder_close(&w->decoder);
  av_frame_free(&w->shown);
  av_packet_free(&w->packet);
  lp_convert_buffer_free(&w->convert);
  lp_convert_buffer_free(&w->rgba);
  delete w;
}

LP_EXPORT uint8_t* lp_worker_input(LpWorkerDecoder* w, int length) {
  if (length < 0) return nullptr;
  AVBufferRef* room = w->packet->buf;
  // Reused while the decoder holds no reference to it: most pictures fit the last one's room.
  if (room && av_buffer_is_writable(room) && room->size >= size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE) {
    w->packet->data = room->data;
    w->packet->size = length;
    std::memset(w->packet->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return w->packet->data;
  }
  av_packet_unref(w->packet);
  if (av_new_packet(w->packet, length + length / 2) < 0) return nullptr;  // room to grow
  w->packet->size = length;
  std::memset(w->packet->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return w->packet->data;
}

LP_EXPORT const uint8_t* lp_worker_reply(LpWorkerDecoder* w) { return w->reply.data(); }

LP_EXPORT const LpPlaneCopy* lp_worker_reply_planes(LpWorkerDecoder* w) { return w->planes; }

LP_EXPORT int lp_worker_skip_error_frame(LpWorkerDecoder* w, int) {
  w->skip_error_frame = true;
  return 0;
}

// The codec id, then (from callers that say it) the skip-loop-filter level.
// A decoder already open takes the call as the stream's new configuration:
// it is opened anew for it at the next key picture.
LP_EXPORT int lp_worker_open_video_codec(LpWorkerDecoder* w, int length) {
  if (length < 4) return reply_text(w, "no codec id");
  int codec_id = int32_t(lp_be32(w->packet->data));
  if (lp_video_decoder_is_open(&w->decoder)) {
    lp_video_decoder_configure(&w->decoder, codec_id);
    return 0;
  }
  int skip_loop_filter = length >= 8 ? int32_t(lp_be32(w->packet->data + 4)) : AVDISCARD_NONE;
  if (lp_video_decoder_open(&w->decoder, codec_id, LpVideoDecoderSettings{skip_loop_filter, w->skip_error_frame})) {
    return 0;
  }
  return reply_text(w, w->decoder.failure);
}

namespace {

// A picture to show becomes the reply (a reply holds one picture: the last
// one a packet gave) and the shown frame, whose planes stay valid for the host.
void keep_for_reply(void* user, const LpPicture* picture, AVFrame* frame) {
  auto* w = static_cast<LpWorkerDecoder*>(user);
  w->reply_length = reply_picture(w, *picture, w->converts ? &w->view : nullptr);
  av_frame_unref(w->shown);
  av_frame_move_ref(w->shown, frame);
}

// A failed call: its reply is the reason, its length negative.
int reply_failure(LpWorkerDecoder* w, const char* why) { return -reply_text(w, why[0] ? why : "the video decoder failed"); }

}  // namespace

// Sends one access unit. The reply holds the last picture it gave; a reply of
// one byte says why none came (LpNoPicture); a failed reply, that there is no
// decoder any more.
LP_EXPORT int lp_worker_decode_video_frame(LpWorkerDecoder* w, int length) {
  if (length < kLpWorkerPacketHeader) return 0;
  if (!lp_video_decoder_is_open(&w->decoder)) return reply_failure(w, w->decoder.failure);
  AVPacket* packet = w->packet;
  LpWorkerPacketHeader header = lp_read_worker_packet_header(packet->data);
  packet->pts = int64_t(header.pts);
  packet->dts = int64_t(header.dts);
  packet->flags = header.key ? AV_PKT_FLAG_KEY : 0;
  packet->data += kLpWorkerPacketHeader;
  packet->size = length - kLpWorkerPacketHeader;
  w->reply_length = 0;
  int skip = header.skip_non_reference ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  LpDecodeOutcome outcome = lp_video_decoder_decode(&w->decoder, packet, skip, keep_for_reply, w);
  if (outcome.failed) return reply_failure(w, w->decoder.failure);
  if (w->reply_length > 0) return w->reply_length;
  w->reply.assign(1, uint8_t(outcome.why_none));
  return 1;
}

// The most frame threads the decoder may use (u32; 0: no limit), as the
// page's decoding pool grants them.
LP_EXPORT int lp_worker_grant_threads(LpWorkerDecoder* w, int length) {
  if (length < 4) return reply_text(w, "no thread count");
  lp_video_decoder_grant_threads(&w->decoder, int(lp_be32(w->packet->data)));
  return 0;
}

LP_EXPORT int lp_worker_close_video_codec(LpWorkerDecoder* w, int) {
  lp_video_decoder_close(&w->decoder);
  return 0;
}

LP_EXPORT int lp_worker_set_view(LpWorkerDecoder* w, int length) {
  if (length < kLpWorkerViewMessage) return 0;
  bool redraw = false;
  w->view = lp_read_view_message(w->packet->data, &redraw);
  w->converts = true;
  LpPicture picture;
  if (!redraw || !w->shown->data[0] || !lp_picture_from_frame(w->shown, &w->convert, &picture)) return 0;
  return reply_picture(w, picture, &w->view);
}

LP_EXPORT int lp_worker_whole_picture(LpWorkerDecoder* w, int) {
  LpPicture picture;
  if (!w->shown->data[0] || !lp_picture_from_frame(w->shown, &w->convert, &picture)) return 0;
  LpViewLayout whole = lp_whole_view(picture);
  return reply_picture(w, picture, &whole);
}
