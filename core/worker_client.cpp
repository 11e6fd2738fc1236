/*
 * Sends calls to the decoder worker and applies its replies to the player. A call made through
 * lp_worker_call is counted as due, and both reply handlers begin with reply_is_stale, which
 * counts it off and drops replies left from an ended run. The reply to opening the codec marks the
 * decoder open or bars video; frame replies lead on to presentation.
 */
#include "worker_client.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "clock.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "picture.h"
#include "player.h"
#include "presenter.h"
#include "renderer.h"
#include "worker_message.h"

void lp_worker_call(LpPlayer* p, const char* entry, const uint8_t* data, int length,
                    void (*handler)(const uint8_t*, int, void*)) {
  p->worker_replies_due++;
  host_worker_call(p->worker, entry, data, length, handler, p);
}

namespace {

// Counts a reply off; true when it answers a call of a run that has ended (a
// restart came before it), which must not change the new run's state.
bool reply_is_stale(LpPlayer* p) {
  // With 3 replies due and 2 stale, the next two are dropped and the third is handled; this relies
  // on replies coming back in call order.
  if (p->worker_replies_due > 0) p->worker_replies_due--;
  if (p->worker_replies_stale == 0) return false;
  p->worker_replies_stale--;
  return true;
}

}  // namespace

void lp_worker_configure(LpPlayer* p, int codec_id) {
  if (p->worker_decoder_open) return;
  lp_init_gl_for_decoder(p);
  // Sent without a handler and so not through lp_worker_call: no reply would ever count it off.
  if (p->skip_error_frame) host_worker_call(p->worker, "skip_error_frame", nullptr, 0, nullptr, p);
  uint8_t id[4];
  lp_put_be32(id, uint32_t(codec_id));
  lp_worker_call(p, "open_video_codec", id, 4, on_open_video_codec);
}

void on_open_video_codec(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  // An empty reply means success; any bytes are the error text.
  if (length <= 0) {
    p->worker_decoder_open = 1;
    return;
  }
  lp_log("on_open_video_codec error, %.*s", int(strnlen(reinterpret_cast<const char*>(reply), size_t(length))),
              reinterpret_cast<const char*>(reply));
  p->video_allowed = 0;
}

void on_decode_video_frame(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  // Cleared for an empty reply too, or the worker would stay marked as busy.
  p->run.worker_busy = 0;
  if (p->run.worker_call_us) lp_shed_note_decode(p, double(lp_now_us() - p->run.worker_call_us) / 1000);
  if (length <= 0 && p->started) lp_shed_count_skipped(p);
  LpPicture picture;
  if (length <= 0 || !p->started || !lp_read_picture_message(reply, length, &picture)) return;
  lp_present_picture(p, &picture);
}
