#include "video_worker.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "byte_order.h"
#include "clock.h"
#include "codec.h"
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
  w->frame = av_frame_alloc();
  w->shown = av_frame_alloc();
  w->packet = av_packet_alloc();
  if (!w->frame || !w->shown || !w->packet) {
    lp_worker_release(w);
    return nullptr;
  }
  return w;
}

LP_EXPORT void lp_worker_release(LpWorkerDecoder* w) {
  if (!w) return;
  avcodec_free_context(&w->context);
  av_frame_free(&w->frame);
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

LP_EXPORT int lp_worker_open_video_codec(LpWorkerDecoder* w, int length) {
  if (length < 4) return reply_text(w, "no codec id");
  if (w->context) return 0;  // one decoder for the whole run, as on the page's thread
  char why[128] = "";
  w->codec_id = int32_t(lp_be32(w->packet->data));
  // The player's default skip-loop-filter level: no entry point carries another.
  w->context = lp_open_codec(w->codec_id, AVDISCARD_NONE, w->skip_error_frame, 1, why, sizeof why);
  w->wait_for_key = 0;
  w->threads = LpDecodeThreads{};
  lp_threads_opened(&w->threads, 1);  // threads come on only when one cannot keep up
  return w->context ? 0 : reply_text(w, why);
}

namespace {

// The reply for a decoded frame, which becomes the shown one (its planes stay
// valid for the host); 0 when it is not shown.
int reply_frame(LpWorkerDecoder* w, bool key) {
  LpPicture picture;
  int reply = 0;
  if (lp_show_decoded(&w->wait_for_key, key, w->skip_error_frame) && lp_picture_from_frame(w->frame, &w->convert, &picture)) {
    picture.decoder_threads = w->threads.threads;
    reply = reply_picture(w, picture, w->converts ? &w->view : nullptr);
    av_frame_unref(w->shown);
    av_frame_move_ref(w->shown, w->frame);
  }
  av_frame_unref(w->frame);
  return reply;
}

// Reopens the decoder with the threads wanted, before a key picture. The old
// one's pictures still held back are drained; the last of them is the reply
// (a reply holds one picture), none is shown broken.
int reopen_with_threads(LpWorkerDecoder* w) {
  int reply = 0;
  if (avcodec_send_packet(w->context, nullptr) >= 0) {
    while (avcodec_receive_frame(w->context, w->frame) >= 0) reply = reply_frame(w, false);
  }
  avcodec_free_context(&w->context);
  char why[128] = "";
  w->context = lp_open_codec(w->codec_id, AVDISCARD_NONE, w->skip_error_frame, w->threads.wanted, why, sizeof why);
  if (!w->context) {
    lp_log("%s", why);
    return reply;
  }
  lp_threads_opened(&w->threads, w->threads.wanted);
  lp_log("video worker: decoding with %d thread%s", w->threads.threads, w->threads.threads == 1 ? "" : "s");
  return reply;
}

}  // namespace

// Sends one access unit; the reply holds the last picture it gave (a packet
// gives at most one once the decoder's reordering delay is filled).
LP_EXPORT int lp_worker_decode_video_frame(LpWorkerDecoder* w, int length) {
  if (!w->context || length < kLpWorkerPacketHeader) return 0;
  AVPacket* packet = w->packet;
  LpWorkerPacketHeader header = lp_read_worker_packet_header(packet->data);
  packet->pts = int64_t(header.pts);
  packet->dts = int64_t(header.dts);
  bool key = header.key;
  packet->flags = key ? AV_PKT_FLAG_KEY : 0;
  packet->data += kLpWorkerPacketHeader;
  packet->size = length - kLpWorkerPacketHeader;
  lp_threads_note_packet(&w->threads, packet->dts);
  int reply = 0;
  if (lp_threads_reopen_now(&w->threads, key)) {
    reply = reopen_with_threads(w);
    if (!w->context) return reply;
  }
  w->context->skip_frame = header.skip_non_reference ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  // What decoding takes on one thread (the calls' time; with frame threads
  // the calls only hand work over and the figure is not used).
  bool measured = lp_threads_measured(&w->threads);
  int64_t started = measured ? lp_now_us() : 0;
  int sent = avcodec_send_packet(w->context, packet);
  if (sent == AVERROR_INVALIDDATA) w->wait_for_key = 1;
  bool received = false;
  while (sent >= 0 && avcodec_receive_frame(w->context, w->frame) >= 0) {
    received = true;
    lp_threads_note_picture(&w->threads, w->frame->width, w->frame->height);
    reply = reply_frame(w, key);
  }
  if (received && measured) lp_threads_note_cost(&w->threads, double(lp_now_us() - started) / 1000);
  return reply;
}

LP_EXPORT int lp_worker_close_video_codec(LpWorkerDecoder* w, int) {
  avcodec_free_context(&w->context);
  w->wait_for_key = 0;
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
