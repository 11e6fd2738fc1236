// Video decoding on the page's thread, and the watch for a wrong key.
#include "video_decode.h"

#include <cstdio>

#include "clock.h"
#include "codec.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "picture.h"
#include "picture_convert.h"
#include "player.h"
#include "results.h"
#include "presenter.h"

namespace {

constexpr int64_t kWrongKeyAfterUs = 5'000'000;
constexpr char kWrongKeyMessage[] = "no picture could be decoded \u2014 is the key right?";

// A set key under which no picture decodes for a while is likely the wrong one:
// said once a run, and playback goes on.
void watch_key(LpPlayer* p, bool decoded) {
  if (!p->decryption_on) {  // nothing to doubt, and no clock read on the tick's path
    p->run.last_picture_us = 0;
    return;
  }
  int64_t now = lp_now_us();
  if (decoded || p->run.last_picture_us == 0) {
    p->run.last_picture_us = now;
    return;
  }
  if (p->run.key_warning_given || now - p->run.last_picture_us < kWrongKeyAfterUs) return;
  p->run.key_warning_given = 1;
  lp_log("%s", kWrongKeyMessage);
  host_notice_warning(p, kLpBadKey, kWrongKeyMessage);
}

}  // namespace

namespace {

// Shows the pictures the decoder has ready; `cost_us` gathers the time spent
// in the decoder. True when one of them decoded whole.
bool receive_pictures(LpPlayer* p, bool key, int64_t* cost_us, bool* received) {
  AVFrame* frame = p->decoded_frame;  // reused: decoding allocates no frame
  bool decoded = false;
  bool measured = lp_threads_measured(&p->run.decode_threads);  // else no clock is read on the tick's path
  for (;;) {
    int64_t asked = measured ? lp_now_us() : 0;
    int got = avcodec_receive_frame(p->video_decoder, frame);
    if (measured) *cost_us += lp_now_us() - asked;
    if (got < 0) break;
    *received = true;
    decoded = decoded || (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT));
    lp_threads_note_picture(&p->run.decode_threads, frame->width, frame->height);
    LpPicture picture;
    if (lp_show_decoded(&p->run.wait_for_key, key, p->skip_error_frame) &&
        lp_picture_from_frame(frame, &p->convert_buffer, &picture)) {
      lp_present_picture(p, &picture);
    }
    av_frame_unref(frame);
  }
  return decoded;
}

// Reopens the decoder with the threads wanted, before a key picture: the
// pictures the old one still holds back are drained and shown first, so none
// is lost, repeated or shown broken.
void reopen_with_threads(LpPlayer* p) {
  LpDecodeThreads* t = &p->run.decode_threads;
  int64_t cost = 0;
  bool received = false;
  if (avcodec_send_packet(p->video_decoder, nullptr) >= 0) receive_pictures(p, false, &cost, &received);
  avcodec_free_context(&p->video_decoder);
  char why[128] = "";
  int codec_id = p->video_is_h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  p->video_decoder = lp_open_codec(codec_id, p->skip_loop_filter, p->skip_error_frame, t->wanted, why, sizeof why);
  if (!p->video_decoder) {
    lp_log("%s", why);
    p->video_allowed = 0;
    return;
  }
  lp_threads_opened(t, t->wanted);
  p->run.decoder_threads = t->threads;
  lp_log("video decoding with %d thread%s", t->threads, t->threads == 1 ? "" : "s");
}

}  // namespace

void lp_decode_video_packet(LpPlayer* p, AVPacket* packet) {
  if (!p->video_decoder) return;
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  LpDecodeThreads* threads = &p->run.decode_threads;
  lp_threads_note_packet(threads, packet->dts);
  if (lp_threads_reopen_now(threads, key)) {
    reopen_with_threads(p);
    if (!p->video_decoder) return;
  }
  bool measured = lp_threads_measured(threads);
  int64_t sending = measured ? lp_now_us() : 0;
  int sent = avcodec_send_packet(p->video_decoder, packet);
  int64_t cost = measured ? lp_now_us() - sending : 0;
  if (sent == AVERROR_INVALIDDATA) p->run.wait_for_key = 1;
  bool received = false;
  bool decoded = sent >= 0 && receive_pictures(p, key, &cost, &received);
  // One thread's time for this picture: what the threads decision weighs.
  if (received && measured) lp_threads_note_cost(threads, double(cost) / 1000);
  if (sent >= 0 && !received) lp_shed_count_skipped(p, lp_shed_discard(p) == AVDISCARD_NONREF);
  watch_key(p, decoded);
}
