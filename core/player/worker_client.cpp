#include "notices.h"
#include "worker_client.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "byte_order.h"
#include "clock.h"
#include "held_pictures.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "picture.h"
#include "player.h"
#include "output.h"
#include "presenter.h"
#include "results.h"
#include "decode_path.h"
#include "video_decode.h"
#include "video_decoder.h"
#include "worker_message.h"

void lp_worker_call(LpPlayer* p, const char* entry, const uint8_t* data, int length, LpWorkerReplyCallback handler) {
  uint32_t call = p->worker_next_call++;
  host_worker_call(p->worker, entry, data, length, handler, p, call);
}

namespace {

// A reply to a call of a run that has ended (a restart came before it): it
// must not change the new run's state.
bool reply_is_stale(const LpPlayer* p, uint32_t call) { return int32_t(call - p->run.worker_first_call) < 0; }

// The decoding call in flight that `call` answers: its place, or -1.
int call_in_flight(const LpPlayer* p, uint32_t call) {
  for (int i = 0; i < p->run.worker_in_flight && i < kLpWorkerCallsInFlight; i++) {
    if (p->run.worker_call_ids[i] == call) return i;
  }
  return -1;
}

// Takes the answered call out of the calls in flight.
void call_answered(LpPlayer* p, int at) {
  for (int i = at; i + 1 < kLpWorkerCallsInFlight; i++) {
    p->run.worker_call_ids[i] = p->run.worker_call_ids[i + 1];
    p->run.worker_call_us[i] = p->run.worker_call_us[i + 1];
    p->run.worker_call_discarding[i] = p->run.worker_call_discarding[i + 1];
  }
  p->run.worker_in_flight--;
}

const char* reason_of(const uint8_t* reply, char* out, size_t size) {
  const char* text = reinterpret_cast<const char*>(reply);
  std::snprintf(out, size, "%s", text ? text : "no reason given");
  return out;
}

}  // namespace

void lp_worker_decode(LpPlayer* p, AVPacket* packet, int64_t now_us, int64_t due_in_ms) {
  if (packet->size < kLpWorkerPacketHeader) return;
  // A timeline that jumped is not lateness: the picture is due now.
  bool jumped = due_in_ms > kLpShedTimelineJumpMs || due_in_ms < -kLpShedTimelineJumpMs;
  auto due_in = jumped ? 0 : int32_t(due_in_ms);
  LpWorkerPacketHeader header{uint32_t(packet->pts), uint32_t(packet->dts), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                              lp_shed_discard(p) == AVDISCARD_NONREF, due_in};
  lp_write_worker_packet_header(header, packet->data);
  lp_worker_follow_view(p, false);
  int in_flight = p->run.worker_in_flight;
  if (in_flight < kLpWorkerCallsInFlight) {
    p->run.worker_call_ids[in_flight] = p->worker_next_call;
    p->run.worker_call_us[in_flight] = now_us;
    p->run.worker_call_discarding[in_flight] = header.skip_non_reference;
  }
  p->run.worker_in_flight = uint8_t(in_flight + 1);
  lp_worker_call(p, "decode_video_frame", packet->data, packet->size, on_decode_video_frame);
}

void lp_worker_configure(LpPlayer* p, int codec_id, bool changed) {
  if (p->run.worker_failed) {
    lp_page_decodes_video(p, codec_id, changed);
    return;
  }
  // Asked once a run, and again for a configuration unlike the last, which
  // the worker's decoder takes at the next key picture.
  if (p->run.worker_codec_asked && !changed) return;
  if (!p->run.worker_codec_asked) {
    lp_open_view_for_decoder(p);
    if (p->skip_error_frame) lp_worker_call(p, "skip_error_frame", nullptr, 0, nullptr);
  }
  p->run.worker_codec_asked = codec_id;
  uint8_t message[8];
  lp_put_be32(message, uint32_t(codec_id));
  lp_put_be32(message + 4, uint32_t(p->skip_loop_filter));
  lp_worker_call(p, "open_video_codec", message, sizeof message, on_open_video_codec);
}

void lp_worker_lost(LpPlayer* p, const char* why) {
  if (p->run.worker_failed || !p->started) return;
  p->run.worker_failed = 1;
  p->run.worker_in_flight = 0;
  char message[192];
  std::snprintf(message, sizeof message, "the video worker failed (%s): decoding on the page", why);
  lp_log("%s", message);
  lp_notice_warning(p, kLpWorkerFailed, message);
  if (p->video_allowed) lp_page_decodes_video(p, p->video_is_h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, false);
}

void on_open_video_codec(const uint8_t* reply, int length, void* user, uint32_t call) {
  LpCoreCall core_call;  // notices raised meanwhile wait until it returns
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p, call)) return;
  char why[128];
  if (length == kLpWorkerDied) {
    lp_worker_lost(p, reason_of(reply, why, sizeof why));
    return;
  }
  if (length == 0) {
    p->worker_decoder_open = 1;
    if (!p->run.decoder_threads) p->run.decoder_threads = 1;
    return;
  }
  int shown = length > 0 ? int(strnlen(reinterpret_cast<const char*>(reply), size_t(length))) : 0;
  std::snprintf(why, sizeof why, "%.*s", shown, reinterpret_cast<const char*>(reply));
  lp_log("on_open_video_codec error, %s", why);
  lp_notice_warning(p, kLpDecoderFailed, why);
  p->video_allowed = 0;
}

void on_decode_video_frame(const uint8_t* reply, int length, void* user, uint32_t call) {
  LpCoreCall core_call;  // notices raised meanwhile wait until it returns
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p, call) || !p->started) return;
  int at = call_in_flight(p, call);
  if (at < 0) return;  // no such call out: nothing to match it with
  // The decoding cost: from when the worker could start on this call (its
  // sending, or the reply before it if that came later) to its reply.
  int64_t now = lp_now_us();
  int64_t started = std::max(p->run.worker_call_us[at], p->run.worker_reply_us);
  if (started) lp_shed_note_decode(p, double(now - started) / 1000);
  bool discarding = p->run.worker_call_discarding[at];
  call_answered(p, at);
  p->run.worker_reply_us = now;
  char why[128];
  if (length < 0) {  // the worker, or its decoder, failed: the page decodes the rest of the run
    lp_worker_lost(p, reason_of(reply, why, sizeof why));
    return;
  }
  LpPicture picture;
  if (length <= 1 || !lp_read_picture_message(reply, length, &picture)) {
    p->run.no_picture = length == 1 ? reply[0] : kLpNoPictureHeld;
    if (p->run.no_picture == kLpNoPictureShed) {
      lp_shed_count_skipped(p, true);  // the pool left the picture out: skipped, as shed load is
    } else if (p->run.no_picture == kLpNoPictureHeld) {
      lp_shed_count_skipped(p, discarding);
    }
    return;
  }
  if (picture.decoder_threads > 0 && picture.decoder_threads != p->run.decoder_threads) {
    p->run.decoder_threads = picture.decoder_threads;
    lp_log("video decoding with %d thread%s in the worker", picture.decoder_threads,
           picture.decoder_threads == 1 ? "" : "s");
  }
  lp_picture_decoded(p, &picture, reply, length);  // a held picture is a copy: the reply is the host's
}

namespace {

// The worker's answer to a new view: its last picture laid out again, shown
// at once with no notices (it is not a new picture). The pictures held until
// now were laid out for the old view (a decoder's calls run in order, so each
// came from a decoding before this call): they are not shown. The one drawn
// again is the newest of them.
void on_set_view(const uint8_t* reply, int length, void* user, uint32_t call) {
  LpCoreCall core_call;  // notices raised meanwhile wait until it returns
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p, call)) return;
  lp_held_drop_keeping_order(&p->held);
  LpPicture picture;
  if (length <= 0 || !lp_output_wants_rgba(&p->output)) return;
  if (lp_read_picture_message(reply, length, &picture) && picture.format == AV_PIX_FMT_RGBA) {
    lp_present_again(p, &picture);
  }
}

void on_whole_picture(const uint8_t* reply, int length, void* user, uint32_t call) {
  LpCoreCall core_call;  // notices raised meanwhile wait until it returns
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p, call)) return;
  LpPicture picture;
  if (length <= 0 || !lp_read_picture_message(reply, length, &picture) || picture.format != AV_PIX_FMT_RGBA) {
    host_whole_picture(p, 0, 0, nullptr);  // none to give: the host saves the canvas as it is
    return;
  }
  host_whole_picture(p, picture.placed[2], picture.placed[3], picture.plane_data[0]);
}

}  // namespace

void lp_worker_follow_view(LpPlayer* p, bool again) {
  LpOutput* out = &p->output;
  if (!lp_output_wants_rgba(out) || !p->worker) return;
  const LpViewLayout& view = lp_output_take_layout(out);
  if (!again && p->worker_view_serial == out->serial) return;
  p->worker_view_serial = out->serial;
  // Always drawn again: the held pictures, laid out for the old view, go
  // when the answer comes, and the screen should not wait for the next one due.
  uint8_t m[kLpWorkerViewMessage];
  lp_write_view_message(view, true, m);
  lp_worker_call(p, "set_view", m, sizeof m, on_set_view);
}

int lp_ask_worker_whole_picture(LpPlayer* p) {
  lp_worker_call(p, "whole_picture", nullptr, 0, on_whole_picture);
  return 1;
}
