#include "notices.h"
#include "presenter.h"

#include "clock.h"
#include "decode_path.h"
#include "held_pictures.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "output.h"
#include "player.h"
#include "stall_watch.h"
#include "video_clock.h"
#include "worker_message.h"

namespace {

const char* const kCodecNames[2] = {"h264", "hevc"};
// A picture this far behind the audio clock is late: only every fifth late one
// is drawn, so a decoder that cannot keep up still shows movement. Far behind,
// where only key pictures are decoded, each of them is all there is to show:
// thinning those would leave a picture every few seconds. A picture from the
// page's decoding pool is never thinned: the pool sheds load before it decodes
// (decoding_queue.js), and a picture it decoded and laid out cost what drawing
// it would save many times over (a wall's busy worker decoded five pictures
// to show one).
constexpr int kLateFrameMs = 201;
constexpr int kLateFramesDrawn = 5;

bool skip_late(LpPlayer* p, const LpPicture* picture) {
  if (lp_decodes_in_worker(p) || p->run.shedding == kLpShedAllButKeys) return false;
  if (p->run.audio_clock_ms <= 0 || p->run.audio_clock_ms - picture->pts < kLateFrameMs) return false;
  p->run.late_frames++;
  return p->run.late_frames % kLateFramesDrawn != 0;
}

// The codec of a picture shown: pictures decoded ahead of a new
// configuration are shown after it was set up. The first picture under the
// new one says its size and codec again.
uint8_t codec_of(LpPlayer* p, const LpPicture* picture) {
  if (p->run.configuration_switching) {
    if (picture->pts < p->run.configuration_from_pts) return p->run.codec_before_h265;
    p->run.configuration_switching = 0;
    p->run.video_info_reported = 0;
  }
  return p->video_is_h265 ? 1 : 0;
}

void report_video_info(LpPlayer* p, const LpPicture* picture) {
  uint8_t h265 = codec_of(p, picture);
  if (picture->width == p->run.video_info_width && picture->height == p->run.video_info_height &&
      p->run.video_info_reported && p->run.video_info_h265 == h265) {
    return;
  }
  p->run.video_info_width = p->run.video_width = picture->width;
  p->run.video_info_height = p->run.video_height = picture->height;
  p->run.video_info_reported = 1;
  p->run.video_info_h265 = h265;
  const char* codec = kCodecNames[h265];
  lp_log("video info codec=%s w=%d h=%d f=%d", codec, picture->width, picture->height, picture->format);
  lp_notice_video_info(p, picture->width, picture->height, codec);
}

}  // namespace

void lp_present_picture(LpPlayer* p, const LpPicture* picture) {
  // No view for this playback: nothing is shown, and nothing said.
  if (!lp_output_is_open(&p->output) || picture->width <= 0 || picture->height <= 0) return;
  if (skip_late(p, picture)) return;
  if (!p->paused) lp_output_draw(&p->output, picture);
  lp_note_output(&p->run.video_watch, lp_now_us());
  lp_notice_picture(p, int32_t(picture->pts));
  report_video_info(p, picture);
}

namespace {

// Presents the oldest held picture.
void show_oldest(LpPlayer* p) {
  const LpHeldPicture* first = lp_held_first(&p->held);
  LpPicture picture;
  bool readable = lp_read_picture_message(first->message, first->length, &picture);
  lp_held_take_first(&p->held);  // its message stays intact until the next picture is held
  if (readable) lp_present_picture(p, &picture);
}

}  // namespace

// The web view's own decoders (a feed) keep their own time.
bool lp_holds_pictures(const LpPlayer* p) { return !p->no_buffering && !p->webcodecs_feed && !p->mse_feed; }

bool lp_held_room(const LpPlayer* p) {
  const LpHeldPictures& h = p->held;
  return h.count + p->run.worker_in_flight < kLpHeldPicturesMax && h.bytes < kLpHeldBytesMax;
}

void lp_show_due_pictures(LpPlayer* p, int64_t clock_ms, int64_t now_us, bool all) {
  LpHeldPictures* held = &p->held;
  // The longest a picture can wait after its decoding: its packet went at most
  // the buffer time (or a worker's lead) ahead, and a B picture's pts lies a
  // little past its packet's. Past that its pts is on a time line the clock left.
  int64_t longest_wait_us = (int64_t(p->buffer_time_ms) + 2 * int64_t(kLpMaxDecodeLeadMs)) * 1000;
  while (const LpHeldPicture* first = lp_held_first(held)) {
    if (!all && first->pts > clock_ms && now_us - first->held_us < longest_wait_us) return;
    show_oldest(p);
  }
}

void lp_picture_decoded(LpPlayer* p, const LpPicture* picture, const uint8_t* message, int length) {
  if (!lp_holds_pictures(p)) {
    lp_present_picture(p, picture);
    return;
  }
  LpHeldPictures* held = &p->held;
  if (lp_held_out_of_order(held, picture->pts)) return;  // from before a cut, or older than one shown
  int64_t now_us = lp_now_us();
  if (lp_held_new_line(held, picture->pts)) lp_show_due_pictures(p, 0, now_us, true);
  // More than the room asked for (a decoder drained as it was reopened): the oldest goes now.
  if (held->count == kLpHeldPicturesMax) show_oldest(p);
  lp_held_put(held, picture, message, length, now_us);
  if (p->run.buffer_state == kLpBufferFull) lp_show_due_pictures(p, lp_video_clock_ms(p, now_us), now_us);
}

void lp_present_again(LpPlayer* p, const LpPicture* picture) {
  if (!p->paused) lp_output_draw(&p->output, picture);
}

void lp_open_view(LpPlayer* p) {
  p->view_opened_early = 0;
  lp_output_open(&p->output);
}

void lp_open_view_early(LpPlayer* p) {
  if (!p->output.canvas_id) return;
  lp_open_view(p);
  p->view_opened_early = 1;
}

void lp_open_view_for_decoder(LpPlayer* p) {
  if (p->view_opened_early) {
    p->view_opened_early = 0;
    return;
  }
  lp_open_view(p);
}

void lp_close_view(LpPlayer* p) {
  p->view_opened_early = 0;
  lp_output_close(&p->output);
}
