/*
 * Sends calls to the video worker's decoder and handles the replies, which come back in call
 * order. A call with a handler is counted as due, and the handler first lets reply_is_stale count
 * it off and drop it when it belongs to an ended run. Packets go out behind a small header, and
 * their replies give both the decoding cost for load shedding and the picture to present. View
 * changes and screenshots take the same path.
 */
#include "worker_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "byte_order.h"
#include "clock.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "picture.h"
#include "player.h"
#include "output.h"
#include "presenter.h"
#include "results.h"
#include "worker_message.h"

void lp_worker_call(LpPlayer* p, const char* entry, const uint8_t* data, int length,
                    void (*handler)(const uint8_t*, int, void*)) {
  // A handler passed here has to call reply_is_stale once per reply, or the count of replies due
  // never comes back down.
  p->worker_replies_due++;
  host_worker_call(p->worker, entry, data, length, handler, p);
}

namespace {

// Counts a reply off; true when it answers a call of a run that has ended (a
// restart came before it), which must not change the new run's state.
bool reply_is_stale(LpPlayer* p) {
  if (p->worker_replies_due > 0) p->worker_replies_due--;
  // Replies keep call order, so the oldest ones are the stale ones: with a count of 2, the next
  // two replies are dropped and the third belongs to the current run.
  if (p->worker_replies_stale == 0) return false;
  p->worker_replies_stale--;
  return true;
}

}  // namespace

void lp_worker_decode(LpPlayer* p, AVPacket* packet, int64_t now_us) {
  if (packet->size < kLpWorkerPacketHeader) return;
  LpWorkerPacketHeader header{uint32_t(packet->pts), uint32_t(packet->dts), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                              lp_shed_discard(p) == AVDISCARD_NONREF};
  // The header overwrites the first bytes of the packet's own data, which is why a packet shorter
  // than the header is refused above.
  lp_write_worker_packet_header(header, packet->data);
  // Goes out before the packet, so that the worker has the current view when it reaches this
  // picture.
  lp_worker_follow_view(p, false);
  int in_flight = p->run.worker_in_flight;
  // Only two calls have a slot for their sending time and discard flag; a further one is counted
  // but not recorded.
  if (in_flight < kLpWorkerCallsInFlight) {
    p->run.worker_call_us[in_flight] = now_us;
    p->run.worker_call_discarding[in_flight] = header.skip_non_reference;
  }
  p->run.worker_in_flight = uint8_t(in_flight + 1);
  lp_worker_call(p, "decode_video_frame", packet->data, packet->size, on_decode_video_frame);
}

void lp_worker_configure(LpPlayer* p, int codec_id) {
  if (p->worker_decoder_open) return;
  lp_open_view_for_decoder(p);
  // With no handler nothing would count a reply off, so this call bypasses lp_worker_call and its
  // count.
  if (p->skip_error_frame) host_worker_call(p->worker, "skip_error_frame", nullptr, 0, nullptr, p);
  uint8_t id[4];
  lp_put_be32(id, uint32_t(codec_id));
  lp_worker_call(p, "open_video_codec", id, 4, on_open_video_codec);
}

void on_open_video_codec(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  // An empty reply means the decoder opened; otherwise the bytes are the error text, read with a
  // bounded length because it need not end in a zero.
  if (length <= 0) {
    p->worker_decoder_open = 1;
    p->run.decoder_threads = 1;
    return;
  }
  char why[128];
  std::snprintf(why, sizeof why, "%.*s", int(strnlen(reinterpret_cast<const char*>(reply), size_t(length))),
                reinterpret_cast<const char*>(reply));
  lp_log("on_open_video_codec error, %s", why);
  host_notice_warning(p, kLpDecoderFailed, why);
  p->video_allowed = 0;
}

void on_decode_video_frame(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  // The decoding cost: from when the worker could start on this call (its
  // sending, or the reply before it if that came later) to its reply.
  int64_t now = lp_now_us();
  bool discarding = false;
  if (p->run.worker_in_flight > 0) {
    // A call sent at 10000 us, with the previous reply at 25000 and its own at 40000, cost 15 ms
    // and not 30: it waited in the queue first.
    int64_t started = std::max(p->run.worker_call_us[0], p->run.worker_reply_us);
    if (started) lp_shed_note_decode(p, double(now - started) / 1000);
    discarding = p->run.worker_call_discarding[0];
    p->run.worker_call_us[0] = p->run.worker_call_us[1];
    p->run.worker_call_discarding[0] = p->run.worker_call_discarding[1];
    p->run.worker_in_flight--;
  }
  p->run.worker_reply_us = now;
  if (length <= 0 && p->started) lp_shed_count_skipped(p, discarding);
  LpPicture picture;
  if (length <= 0 || !p->started || !lp_read_picture_message(reply, length, &picture)) return;
  if (picture.decoder_threads > 0 && picture.decoder_threads != p->run.decoder_threads) {
    p->run.decoder_threads = picture.decoder_threads;
    lp_log("video decoding with %d thread%s in the worker", picture.decoder_threads,
           picture.decoder_threads == 1 ? "" : "s");
  }
  lp_present_picture(p, &picture);
}

namespace {

// A picture the worker drew again for a new view: shown, with no notices
// (it is not a new picture).
void on_set_view(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  LpPicture picture;
  if (length <= 0 || !lp_output_wants_rgba(&p->output)) return;
  if (lp_read_picture_message(reply, length, &picture) && picture.format == AV_PIX_FMT_RGBA) {
    lp_present_again(p, &picture);
  }
}

void on_whole_picture(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  LpPicture picture;
  if (length <= 0 || !lp_read_picture_message(reply, length, &picture) || picture.format != AV_PIX_FMT_RGBA) {
    host_whole_picture(p, 0, 0, nullptr);  // none to give: the host saves the canvas as it is
    return;
  }
  host_whole_picture(p, picture.placed[2], picture.placed[3], picture.plane_data[0]);
}

}  // namespace

void lp_worker_follow_view(LpPlayer* p, bool redraw) {
  LpOutput* out = &p->output;
  if (!lp_output_wants_rgba(out) || !p->worker) return;
  const LpViewLayout& view = lp_output_take_layout(out);
  if (!redraw && p->worker_view_serial == out->serial) return;
  // Stored for a redraw too, so the next packet does not send the same view again.
  p->worker_view_serial = out->serial;
  uint8_t m[kLpWorkerViewMessage];
  lp_write_view_message(view, redraw, m);
  lp_worker_call(p, "set_view", m, sizeof m, on_set_view);
}

int lp_ask_worker_whole_picture(LpPlayer* p) {
  lp_worker_call(p, "whole_picture", nullptr, 0, on_whole_picture);
  return 1;
}
