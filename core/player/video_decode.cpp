// Video decoding on the page's thread, and the watch for a wrong key.
#include "notices.h"
#include "video_decode.h"

#include <cstdio>

#include "clock.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "picture.h"
#include "player.h"
#include "presenter.h"
#include "results.h"
#include "video_decoder.h"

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
  lp_notice_warning(p, kLpBadKey, kWrongKeyMessage);
}

void show_picture(void* user, const LpPicture* picture, AVFrame*) {
  lp_picture_decoded(static_cast<LpPlayer*>(user), picture, nullptr, 0);
}

}  // namespace

void lp_page_decodes_video(LpPlayer* p, int codec_id, bool changed) {
  if (lp_video_decoder_is_open(&p->video)) {
    if (changed) lp_video_decoder_configure(&p->video, codec_id);
    return;
  }
  // The view may be open already: set up early, or drawn into by a worker that failed.
  if (!lp_output_is_open(&p->output) || p->view_opened_early) lp_open_view_for_decoder(p);
  if (p->mse_requested || p->webcodecs_requested) {
    lp_log("Hardware decoding is not supported. Revert to software decoding");
  }
  lp_demux_set_frame_form(p->demuxer, LP_FRAME_ANNEX_B);
  LpVideoDecoderSettings settings{p->skip_loop_filter, p->skip_error_frame != 0};
  if (!lp_video_decoder_open(&p->video, codec_id, settings)) {
    lp_log("%s", p->video.failure);
    lp_notice_warning(p, kLpDecoderFailed, p->video.failure);
    p->video_allowed = 0;
    return;
  }
  p->run.decoder_threads = 1;
}

void lp_decode_video_packet(LpPlayer* p, AVPacket* packet) {
  LpVideoDecoder* decoder = &p->video;
  if (!lp_video_decoder_is_open(decoder)) return;
  LpDecodeOutcome outcome = lp_video_decoder_decode(decoder, packet, lp_shed_discard(p), show_picture, p);
  if (outcome.failed) {
    lp_notice_warning(p, kLpDecoderFailed, decoder->failure);
    p->video_allowed = 0;
    return;
  }
  p->run.decoder_threads = decoder->threads.threads;
  if (outcome.pictures == 0) {
    p->run.no_picture = outcome.why_none;
    if (outcome.why_none == kLpNoPictureHeld) lp_shed_count_skipped(p, lp_shed_discard(p) == AVDISCARD_NONREF);
  }
  watch_key(p, outcome.decoded_whole);
}
