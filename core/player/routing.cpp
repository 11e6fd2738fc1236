// The packet handler: every demultiplexed packet arrives here. It drives the
// buffer state and catch-up, queues audio and video frames, opens the audio
// decoder, reports SEI units, keeps what the recorder needs, and on each video
// configuration record chooses how video is decoded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "codec.h"
#include "exports.h"
#include "h264_sps.h"
#include "host.h"
#include "log.h"
#include "mp4_writer.h"
#include "notices.h"
#include "player.h"
#include "presenter.h"
#include "results.h"
#include "buffer.h"
#include "configuration.h"
#include "decode_path.h"
#include "stall_watch.h"
#include "video_decode.h"
#include "stream_format.h"
#include "timing.h"
#include "worker_client.h"
#include "worker_message.h"

namespace {

constexpr int kFallbackWidth = 1920;
constexpr int kFallbackHeight = 1080;


// A new packet holding the bytes (behind room for the worker's packet header
// when asked: the header is written as the packet goes to the worker).
static_assert(kLpPacketKey == AV_PKT_FLAG_KEY, "packet handler flags become AVPacket flags unchanged");

AVPacket* make_packet(const uint8_t* data, int length, int32_t pts, int32_t dts, int flags, bool prefixed) {
  AVPacket* packet = av_packet_alloc();
  int size = length + (prefixed ? kLpWorkerPacketHeader : 0);
  if (!packet || av_new_packet(packet, size) < 0) {
    av_packet_free(&packet);
    return nullptr;
  }
  uint8_t* out = packet->data + (prefixed ? kLpWorkerPacketHeader : 0);
  if (length > 0) std::memcpy(out, data, size_t(length));
  packet->pts = int64_t(uint32_t(pts));
  packet->dts = int64_t(uint32_t(dts));
  packet->flags = flags;
  return packet;
}

// The player's decoder for the codec id, or nullptr: why is said, and raised
// as a warning (the stream's other medium plays on).
AVCodecContext* open_decoder(LpPlayer* p, int codec_id) {
  char why[128] = "";
  AVCodecContext* context = lp_open_codec(codec_id, p->skip_loop_filter, p->skip_error_frame, 1, why, sizeof why);
  if (!context) {
    lp_log("%s", why);
    lp_notice_warning(p, kLpDecoderFailed, why);
  }
  return context;
}

void video_configuration(LpPlayer* p, int id, const uint8_t* record, int length) {
  bool h265 = id == LP_ID_HEVC_CONFIG;
  p->video_object_type = h265 ? kLpObjectH265 : kLpObjectH264;
  lp_take_configuration(p, h265, record, length);
}

// Puts a packet into one of the player's queues within its bound (made from
// the buffer time now set); the first time in a run that a queue sheds
// packets, says so once, as a warning: the run goes on.
void put_bounded(LpPlayer* p, LpPacketQueue* q, AVPacket* packet, LpQueueBound bound) {
  q->bound = bound;
  int32_t shed_before = q->shed_count;
  lp_queue_put(q, packet);
  if (q->shed_count == shed_before || p->run.queue_warning_given) return;
  p->run.queue_warning_given = 1;
  char why[160];
  bool video = q == &p->video_queue;
  std::snprintf(why, sizeof why, "the %s queue passed %lld s or %d MiB: %s", video ? "video" : "audio",
                static_cast<long long>(bound.max_ms / 1000), bound.max_bytes >> 20,
                video ? "pictures dropped up to the next key picture" : "the oldest sound dropped");
  lp_log("%s", why);
  lp_notice_warning(p, kLpQueueFull, why);
}

void queue_audio(LpPlayer* p, int id, AVPacket* packet) {
  if (id == LP_ID_G711_ALAW) p->audio_object_type = kLpObjectAlaw;
  if (id == LP_ID_G711_MULAW) p->audio_object_type = kLpObjectMulaw;
  if (p->run.audio_stream_index == -1 && p->audio_allowed) {
    int codec = id == LP_ID_G711_ALAW ? AV_CODEC_ID_PCM_ALAW : id == LP_ID_G711_MULAW ? AV_CODEC_ID_PCM_MULAW
                                                                                       : AV_CODEC_ID_AAC;
    p->audio_decoder = open_decoder(p, codec);
    if (p->audio_decoder) {
      p->run.audio_stream_index = p->run.next_stream_index++;
    } else {
      p->audio_allowed = 0;
    }
  }
  if (host_audio_state(p->audio_output) == 1 && p->run.audio_stream_index >= 0) {
    packet->stream_index = p->run.audio_stream_index;
    put_bounded(p, &p->audio_queue, packet, lp_audio_queue_bound(p->buffer_time_ms));
  }
}

void queue_video(LpPlayer* p, AVPacket* packet) {
  if (p->run.video_stream_index == -1) {
    if (!p->video_allowed) return;
    p->run.video_stream_index = p->run.next_stream_index++;
  }
  packet->stream_index = p->run.video_stream_index;
  put_bounded(p, &p->video_queue, packet, lp_video_queue_bound(p->buffer_time_ms));
}

}  // namespace

// The host's decoder cannot decode the stream after all (it said yes to the
// codec, then failed on the pictures): the feed is closed and the core decodes
// video itself for the rest of the run (in-band parameter sets reach it before
// the next key picture; later records find no feed and keep this decoder).
LP_EXPORT int lp_feed_failed(LpPlayer* p) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (!p->started) return kLpNotStarted;
  int feed = p->webcodecs_feed ? p->webcodecs_feed : p->mse_feed;
  if (!feed || p->run.feed_failed) return kLpWrongState;
  host_feed_close(feed);
  p->webcodecs_feed = 0;
  p->mse_feed = 0;
  p->run.feed_failed = 1;
  lp_page_decodes_video(p, p->video_is_h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, false);
  p->video.wait_for_key = 1;
  return 0;
}

LP_EXPORT int lp_on_packet(LpPlayer* p, int id, const uint8_t* data, int length, int32_t pts, int32_t dts,
                           int flags) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (!p->started) return kLpNotStarted;
  int64_t now = lp_now_us();
  if (!p->no_buffering) lp_buffer_state_step(p, now);
  if (!p->run.on_demand) lp_catch_up_step(p, now);

  switch (id) {
    case LP_ID_H264_SEI:
      lp_notice_sei(p, data, length, pts);
      break;
    case LP_ID_H264:
    case LP_ID_H265:
    case LP_ID_G711_ALAW:
    case LP_ID_G711_MULAW:
    case LP_ID_AAC: {
      bool video = id == LP_ID_H264 || id == LP_ID_H265;
      lp_note_arrived(video ? &p->run.video_watch : &p->run.audio_watch, now);
      bool prefixed = video && lp_decodes_in_worker(p);
      AVPacket* packet = make_packet(data, length, pts, dts, flags, prefixed);
      if (!packet) break;
      if (video) lp_tag_packet(packet, LpPacketTag{lp_current_configuration(p), prefixed});
      if (video) {
        queue_video(p, packet);
      } else {
        queue_audio(p, id, packet);
      }
      av_packet_free(&packet);  // the queue holds its own reference
      break;
    }
    case LP_ID_AAC_CONFIG:
      p->audio_object_type = kLpObjectAac;
      lp_keep_copy(&p->asc_copy, &p->asc_length, data, length);
      break;
    case LP_ID_AVC_CONFIG:
    case LP_ID_HEVC_CONFIG:
      video_configuration(p, id, data, length);
      break;
    default:
      break;  // codecs the core does not play
  }
  return 0;
}
