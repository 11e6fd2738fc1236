#include "notices.h"
#include "stall_watch.h"

#include <algorithm>
#include <cstdio>

#include "host.h"
#include "log.h"
#include "player.h"
#include "results.h"
#include "decode_path.h"
#include "video_clock.h"
#include "video_decoder.h"

namespace {

// A track counts as coming while its data arrived this recently.
constexpr int64_t kComingUs = 2'000'000;
// Video this far ahead of the clock it follows is not simply early.
constexpr int64_t kAheadMs = 1000;
// Packets that must have arrived since the last output: a camera that sends
// a picture every few seconds is not stalled between them.
constexpr int32_t kWaitingPackets = 3;

bool coming(const LpTrackWatch& t, int64_t now_us) { return t.arrived_us && now_us - t.arrived_us <= kComingUs; }

// Whether the track has been silent long enough, counted from its last output
// or, before any, from when its first data could have been played.
bool stalled(const LpTrackWatch& t, int64_t buffer_us, int64_t now_us) {
  if (!coming(t, now_us) || t.waiting < kWaitingPackets) return false;
  int64_t since = std::max(t.output_us, t.first_arrived_us + buffer_us);
  return now_us - since >= kLpStallAfterUs && t.said_us <= t.output_us;
}

void say(LpPlayer* p, LpTrackWatch* t, int code, const char* what, const char* why, int64_t now_us) {
  char message[160];
  std::snprintf(message, sizeof message, "no %s for %d s: %s", what, int(kLpStallAfterUs / 1000000), why);
  lp_log("%s", message);
  t->said_us = now_us;
  lp_notice_warning(p, code, message);
}

const char* why_no_picture(const LpPlayer* p, int64_t now_us) {
  if (!p->video_allowed) return "the video decoder refuses the stream";
  if (lp_decodes_in_worker(p) && p->run.worker_in_flight > 0 &&
      now_us - p->run.worker_call_us[0] >= kLpStallAfterUs) {
    return "the video worker does not answer";
  }
  const LpPacketQueue& video = p->video_queue;
  if (video.packet_count > 0 && lp_video_follows_audio(p) && video.first_dts - p->run.audio_clock_ms > kAheadMs) {
    return "video timestamps are ahead of the clock";
  }
  switch (p->run.no_picture) {
    case kLpNoPictureNoKey:
      return "waiting for a key picture";
    case kLpNoPictureRefused:
    case kLpNoPictureNoDecoder:
      return "the video decoder refuses the stream";
    case kLpNoPictureShed:
      return "the machine cannot decode every stream in time: pictures are skipped";
    default:
      return "no picture was decoded";
  }
}

const char* why_no_sound(const LpPlayer* p) {
  if (!p->audio_allowed || !p->audio_decoder) return "the audio decoder refuses the stream";
  if (host_audio_state(p->audio_output) != 1) return "the audio output is not running (a click on the page starts it)";
  if (p->run.audio_refused) return "the audio decoder refuses the stream";
  return "no sound was decoded";
}

}  // namespace

void lp_note_arrived(LpTrackWatch* t, int64_t now_us) {
  if (!t->first_arrived_us) t->first_arrived_us = now_us;
  t->arrived_us = now_us;
  t->waiting++;
}

void lp_note_output(LpTrackWatch* t, int64_t now_us) {
  t->output_us = now_us;
  t->waiting = 0;
}

void lp_watch_stalls(LpPlayer* p, int64_t now_us) {
  if (!p->started || p->paused) return;
  int64_t buffer_us = int64_t(p->buffer_time_ms) * 1000;
  // The web view's own decoders show their pictures themselves.
  bool own_video = !p->webcodecs_feed && !p->mse_feed && !p->video_off;
  if (own_video && stalled(p->run.video_watch, buffer_us, now_us)) {
    say(p, &p->run.video_watch, kLpVideoStalled, "picture", why_no_picture(p, now_us), now_us);
  }
  if (!p->audio_off && stalled(p->run.audio_watch, buffer_us, now_us)) {
    say(p, &p->run.audio_watch, kLpAudioStalled, "sound", why_no_sound(p), now_us);
  }
}
