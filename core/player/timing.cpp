// Buffering, timing and statistics: the buffer state machine, catch-up to the
// live edge, the 10 ms video tick that releases due packets, pause, and the
// statistics notice once a second.
#include "notices.h"
#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "exports.h"
#include "host.h"
#include "load_shedding.h"
#include "log.h"
#include "player.h"
#include "configuration.h"
#include "decode_path.h"
#include "presenter.h"
#include "stall_watch.h"
#include "video_clock.h"
#include "video_decode.h"
#include "worker_client.h"

namespace {

constexpr int64_t kCatchUpIntervalAfterDropUs = 30000000;
// A queue this far past the buffer time is a backlog (a stall, then a burst),
// not drift: it is cut at the next check a second apart, whatever the interval.
constexpr int64_t kBacklogMs = 1000;
constexpr int64_t kBacklogCheckUs = 1000000;

// Video and audio this far apart are stamped on two clocks (a source whose
// tracks come from different devices), not a timeline that jumped.
constexpr int64_t kClocksApartMs = 3000;

// A video timestamp on the time line the audio clock runs on.
int64_t video_time(const LpPlayer* p, int64_t dts) {
  return dts == AV_NOPTS_VALUE ? dts : dts + p->run.video_rebase_ms;
}

// The video buffered: the queue's packets and the pictures decoded ahead from it.
int64_t video_buffered_ms(const LpPlayer* p) {
  const LpPacketQueue& video = p->video_queue;
  int64_t newest = video.packet_count > 0 ? video_time(p, video.last_dts) : p->run.last_video_dts_ms;
  return std::max(video.duration, lp_held_span_ms(&p->held, newest));
}

int64_t longest_duration(const LpPlayer* p) { return std::max(p->audio_queue.duration, video_buffered_ms(p)); }

// Video stamped seconds away from the audio it arrives with would wait for
// the audio clock for ever (or never wait): when the front of the video queue
// is that far from the audio clock while the newest packets of both tracks,
// still arriving, are as far apart, video is re-based onto the audio clock.
// A jump of both tracks together leaves their newest packets close: that is
// left to the timeline, as before.
void rebase_clocks_apart(LpPlayer* p) {
  const LpPacketQueue* audio = &p->audio_queue;
  const LpPacketQueue* video = &p->video_queue;
  if (audio->packet_count == 0 || video->packet_count == 0) return;
  int64_t front_gap = video_time(p, video->first_dts) - p->run.audio_clock_ms;
  int64_t newest_gap = video_time(p, video->last_dts) - audio->last_dts;
  if (std::llabs(front_gap) <= kClocksApartMs || std::llabs(newest_gap) <= kClocksApartMs) return;
  p->run.video_rebase_ms -= newest_gap;
  char message[160];
  std::snprintf(message, sizeof message, "video is stamped %.1f s %s audio: it follows the audio clock",
                double(std::llabs(newest_gap)) / 1000, newest_gap > 0 ? "ahead of" : "behind");
  lp_log("%s", message);
  if (p->run.clocks_apart_warned) return;
  p->run.clocks_apart_warned = 1;
  lp_notice_warning(p, kLpClocksApart, message);
}

// Hands a released video packet, `behind_ms` past due, to the decoding path
// of this run. The core's own decoders (here or in the worker) shed load when
// behind; the web view's decoders keep up or drop on their own.
void route_video_packet(LpPlayer* p, AVPacket* packet, int64_t behind_ms, int64_t now_us, int64_t due_in_ms) {
  lp_configuration_due(p, packet);  // a camera set up anew: decoders for it, before its key picture
  if (p->webcodecs_feed || p->mse_feed) {
    host_feed_packet(p->webcodecs_feed ? p->webcodecs_feed : p->mse_feed, packet->data, packet->size,
                     int32_t(packet->pts), int32_t(packet->dts), packet->flags);
    return;
  }
  if (!lp_shed_load(p, packet, behind_ms)) return;
  if (lp_decodes_in_worker(p)) {
    lp_worker_decode(p, packet, now_us, due_in_ms);
  } else {
    lp_skip_worker_room(packet);
    lp_decode_video_packet(p, packet);
  }
}

}  // namespace

void lp_buffer_state_step(LpPlayer* p, int64_t now_us) {
  if (p->run.last_catch_up_check_us == 0) p->run.last_catch_up_check_us = now_us;
  if (p->run.buffer_state == kLpBufferEmpty) {
    lp_log("NetStream.Buffer.Buffering");
    p->run.buffer_state = kLpBufferBuffering;
    lp_notice_buffering(p);
  }
  if (p->run.buffer_state == kLpBufferBuffering && longest_duration(p) >= p->buffer_time_ms) {
    lp_log("NetStream.Buffer.Full");
    p->run.wall_base_ms = now_us / 1000;
    p->run.buffer_state = kLpBufferFull;
    p->run.video_base_ms = video_time(p, p->video_queue.first_dts);
    lp_notice_buffer_full(p);
  }
}

void lp_catch_up_step(LpPlayer* p, int64_t now_us) {
  int64_t since = now_us - p->run.last_catch_up_check_us;
  int64_t longest = longest_duration(p);
  bool backlog = longest > p->buffer_time_ms + kBacklogMs;
  if (since <= p->run.catch_up_interval_us && !(backlog && since > kBacklogCheckUs)) return;
  if (p->buffer_time_ms < longest) {
    p->run.catch_up_interval_us = kCatchUpIntervalAfterDropUs;
    LpPacketQueue* audio = &p->audio_queue;
    LpPacketQueue* video = &p->video_queue;
    if (audio->duration > 0 && p->audio_decoder) {
      if (audio->first_dts > 0) {
        while (audio->packet_count > 0 && audio->last_dts - audio->first_dts > p->buffer_time_ms &&
               audio->first_dts > 0) {
          lp_queue_drop(audio);
        }
      }
      p->run.video_base_ms = audio->first_dts;
    } else {
      p->run.video_base_ms = video_time(p, video->last_dts) - p->buffer_time_ms;
      p->run.wall_base_ms = now_us / 1000;
    }
    if (!p->mse_feed) {
      int64_t key = AV_NOPTS_VALUE;
      for (int i = 0; i < video->key_count; i++) {
        if (video_time(p, video->keys[i]) < p->run.video_base_ms) key = std::max(key, video->keys[i]);
      }
      if (key != AV_NOPTS_VALUE && video->first_dts > 0 && video->first_dts < key) {
        while (video->packet_count > 0 && video->first_dts < key && video->first_dts > 0) lp_queue_drop(video);
        lp_held_drop(&p->held, video_time(p, key));  // what was decoded ahead of the cut is not shown
      }
    }
  }
  p->run.last_catch_up_check_us = now_us;
}

LP_EXPORT void lp_video_tick(LpPlayer* p) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (p->run.on_demand && p->paused) return;
  int64_t now_us = lp_now_us();  // the tick's one clock reading
  lp_shed_note_tick(p, now_us);
  LpPacketQueue* video = &p->video_queue;
  int64_t behind = 0;  // how far past due the next picture is released (ms)
  int64_t clock = 0;   // where the pacing clock stands (ms of stream time)
  if (!p->no_buffering) {
    while (video->packet_count > 0 && video->first_dts > video->last_dts) lp_queue_drop(video);
    if (p->run.buffer_state != kLpBufferFull) return;
    if (lp_video_follows_audio(p)) rebase_clocks_apart(p);
    clock = lp_video_clock_ms(p, now_us);
    lp_show_due_pictures(p, clock, now_us);
    if (video->packet_count == 0) return;
    int64_t front = video_time(p, video->first_dts);
    // Due (a worker's answer taking its lead), or, for the core's decoders,
    // early by up to the buffer time while there is room for its picture and
    // the decoder has time to spare (one that cannot keep up, or sheds load,
    // gets packets when they are due, as the shedding expects).
    bool due = front - int64_t(lp_decode_lead_ms(p)) <= clock;
    bool ahead = lp_holds_pictures(p) && front - p->buffer_time_ms <= clock && lp_held_room(p) &&
                 lp_shed_time_to_spare(p);
    if (!due && !ahead) return;
    behind = lp_video_follows_audio(p) ? p->run.audio_clock_ms - front : clock - front;
  } else if (p->held.count > 0) {
    lp_show_due_pictures(p, 0, now_us, true);  // the buffer time went to 0: nothing waits any more
  }
  if (p->run.worker_in_flight >= kLpWorkerCallsInFlight) return;
  AVPacket* packet = p->tick_packet;  // reused: the tick allocates nothing
  if (lp_queue_get(video, packet) == 1) {
    // Decoders, the presenter's late rule and the web view's decoders all see re-based times.
    packet->dts += p->run.video_rebase_ms;
    packet->pts += p->run.video_rebase_ms;
    if (p->run.last_video_dts_ms) lp_shed_note_interval(p, packet->dts - p->run.last_video_dts_ms);
    p->run.frame_count++;
    p->run.video_bytes += packet->size;
    p->run.last_video_dts_ms = packet->dts;
    route_video_packet(p, packet, behind, now_us, p->no_buffering ? 0 : packet->pts - clock);
    av_packet_unref(packet);
  }
}

LP_EXPORT void lp_stats_tick(LpPlayer* p) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  int32_t audio_ms = int32_t(p->audio_queue.duration);
  int32_t video_ms = int32_t(video_buffered_ms(p));
  if (audio_ms == 0 && video_ms == 0 && p->run.buffer_state == kLpBufferFull && !p->no_buffering) {
    lp_log("NetStream.Buffer.Empty");
    p->run.audio_clock_ms = 0;
    p->run.buffer_state = kLpBufferEmpty;
    p->run.video_base_ms = 0;
    p->run.wall_base_ms = 0;
    lp_notice_buffer_empty(p);
  }
  lp_watch_stalls(p, lp_now_us());
  lp_notice_stats(p, video_ms, p->run.frame_count, p->run.audio_bytes * 8, p->run.video_bytes * 8, audio_ms,
                    int32_t(p->run.last_video_dts_ms), p->run.skipped_frames, p->run.decoder_threads);
  p->run.skipped_frames = 0;
  p->run.audio_bytes = 0;
  p->run.frame_count = 0;
  p->run.video_bytes = 0;
}

LP_EXPORT int lp_set_pause(LpPlayer* p, int on) {
  p->paused = on != 0;
  if (!on) p->run.wall_base_ms = lp_now_ms();
  return 0;
}
