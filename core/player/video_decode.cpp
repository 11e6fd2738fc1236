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

void lp_decode_video_packet(LpPlayer* p, AVPacket* packet) {
  if (!p->video_decoder) return;
  AVFrame* frame = p->decoded_frame;  // reused: decoding allocates no frame
  int sent = avcodec_send_packet(p->video_decoder, packet);
  if (sent == AVERROR_INVALIDDATA) p->run.wait_for_key = 1;
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  bool decoded = false;
  bool received = false;
  while (sent >= 0 && avcodec_receive_frame(p->video_decoder, frame) >= 0) {
    received = true;
    decoded = decoded || (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT));
    LpPicture picture;
    if (lp_show_decoded(&p->run.wait_for_key, key, p->skip_error_frame) &&
        lp_picture_from_frame(frame, &p->convert_buffer, &picture)) {
      lp_present_picture(p, &picture);
    }
    av_frame_unref(frame);
  }
  if (sent >= 0 && !received) lp_shed_count_skipped(p);
  watch_key(p, decoded);
}
