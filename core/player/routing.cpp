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
#include "player.h"
#include "presenter.h"
#include "results.h"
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

void keep_copy(uint8_t** copy, int32_t* length, const uint8_t* data, int size) {
  auto* bytes = static_cast<uint8_t*>(std::realloc(*copy, size_t(size > 0 ? size : 1)));
  if (!bytes) return;
  if (size > 0) std::memcpy(bytes, data, size_t(size));
  *copy = bytes;
  *length = size;
}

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
  if (prefixed) lp_mark_worker_room(packet);
  if (length > 0) std::memcpy(out, data, size_t(length));
  packet->pts = int64_t(uint32_t(pts));
  packet->dts = int64_t(uint32_t(dts));
  packet->flags = flags;
  return packet;
}

uint32_t reverse_bits(uint32_t v) {
  uint32_t out = 0;
  for (int i = 0; i < 32; i++) out |= ((v >> i) & 1u) << (31 - i);
  return out;
}

void build_codec_string(LpPlayer* p, bool h265, const uint8_t* record, int length) {
  auto byte = [&](int i) -> unsigned { return i < length ? record[i] : 0; };
  if (!h265) {
    std::snprintf(p->codec_string, sizeof p->codec_string, "avc1.%02x%02x%02x", byte(1), byte(2), byte(3));
    return;
  }
  static const char* const kSpaces[] = {"", "A", "B", "C"};
  unsigned space = byte(1) >> 6;
  unsigned tier = (byte(1) >> 5) & 1;
  unsigned profile = byte(1) & 0x1f;
  uint32_t compatibility = (uint32_t(byte(2)) << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5);
  std::snprintf(p->codec_string, sizeof p->codec_string, "hvc1.%s%u.%x.%c%u", kSpaces[space], profile,
                reverse_bits(compatibility), tier ? 'H' : 'L', byte(12));
}

// The picture size a configuration record announces, or 1920 x 1080. FFmpeg's
// H.264 decoder learns the size only from a picture, so an H.264 record's SPS is
// read directly (no decoder is opened for it); for H.265 a decoder opened on the
// record reports it.
void probe_size(LpPlayer* p, int codec_id, const uint8_t* record, int length) {
  int width = 0, height = 0;
  if (codec_id == AV_CODEC_ID_H264) {
    if (!lp_avc_record_size(record, length, &width, &height)) width = height = 0;
  } else {
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(codec_id));
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (context && length > 0) {
      context->extradata = static_cast<uint8_t*>(av_mallocz(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE));
      if (context->extradata) {
        std::memcpy(context->extradata, record, size_t(length));
        context->extradata_size = length;
        if (avcodec_open2(context, codec, nullptr) >= 0) {
          width = context->width;
          height = context->height;
        }
      }
    }
    avcodec_free_context(&context);
  }
  if (width == 0 || height == 0) {
    width = kFallbackWidth;
    height = kFallbackHeight;
  }
  p->run.video_width = width;
  p->run.video_height = height;
}

// The player's decoder for the codec id, or nullptr: why is said, and raised
// as a warning (the stream's other medium plays on).
AVCodecContext* open_decoder(LpPlayer* p, int codec_id) {
  char why[128] = "";
  AVCodecContext* context = lp_open_codec(codec_id, p->skip_loop_filter, p->skip_error_frame, 1, why, sizeof why);
  if (!context) {
    lp_log("%s", why);
    host_notice_warning(p, kLpDecoderFailed, why);
  }
  return context;
}

void ignore_feed_picture(int, int, int, int) {}

// Creates and configures a feed of the web view's own decoders; 0 when the host
// has none (it ignores the configure call on feed 0).
int open_feed(LpPlayer* p, int frame_form, const uint8_t* record, int length) {
  int feed = host_feed_create(p, ignore_feed_picture);
  lp_demux_set_frame_form(p->demuxer, frame_form);
  host_feed_configure(feed, p->run.video_width, p->run.video_height, p->codec_string, record, length);
  return feed;
}


// The web view's decoder in use cannot take the stream's new codec: it is
// closed and the core decodes from here on (said once; a later record the web
// view can decode gets a feed again).
void leave_feed(LpPlayer* p, const char* codec) {
  int feed = p->webcodecs_feed ? p->webcodecs_feed : p->mse_feed;
  if (!feed) return;
  host_feed_close(feed);
  p->webcodecs_feed = 0;
  p->mse_feed = 0;
  char why[128];
  std::snprintf(why, sizeof why, "the web view cannot decode %s: the player decodes it itself", codec);
  lp_log("%s", why);
  host_notice_warning(p, kLpFeedUnsupported, why);
}

void video_configuration(LpPlayer* p, int id, const uint8_t* record, int length) {
  bool h265 = id == LP_ID_HEVC_CONFIG;
  int codec_id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  p->video_object_type = h265 ? kLpObjectH265 : kLpObjectH264;
  keep_copy(&p->config_copy, &p->config_length, record, length);
  bool codec_changed = p->run.config_seen && bool(p->video_is_h265) != h265;
  p->video_is_h265 = h265;
  uint32_t checksum = 0;
  for (int i = 0; i < length; i++) checksum += record[i];
  // A record unlike the last (another codec, or other parameters): a camera
  // that was set up anew. Decoders take it at the next key picture.
  bool changed = p->run.config_seen && checksum != p->run.last_config_checksum;
  p->run.config_seen = 1;

  build_codec_string(p, h265, record, length);
  bool native_capable = (h265 ? host_can_decode_h265(p) : host_can_decode_h264(p)) != 0 && !p->run.feed_failed;
  probe_size(p, codec_id, record, length);

  if (native_capable && p->webcodecs_requested) {
    // The decoder is configured once per codec; later records reach it in-band.
    if (p->webcodecs_feed && codec_changed) {
      host_feed_close(p->webcodecs_feed);
      p->webcodecs_feed = 0;
    }
    if (!p->webcodecs_feed) p->webcodecs_feed = open_feed(p, LP_FRAME_ANNEX_B, record, length);
  } else if (native_capable && p->mse_requested) {
    // A media element's source buffer takes one record per track: a different
    // record means a new feed.
    if (p->mse_feed && checksum != p->run.last_config_checksum) {
      host_feed_close(p->mse_feed);
      p->mse_feed = 0;
    }
    if (!p->mse_feed) p->mse_feed = open_feed(p, LP_FRAME_LENGTH_PREFIXED, record, length);
  } else {
    leave_feed(p, h265 ? "hevc" : "h264");
    if (p->worker_mode) {
      lp_worker_configure(p, codec_id, changed);
    } else {
      lp_page_decodes_video(p, codec_id, changed);
    }
  }
  p->run.last_config_checksum = checksum;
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
    lp_queue_put(&p->audio_queue, packet);
  }
}

void queue_video(LpPlayer* p, AVPacket* packet) {
  if (p->run.video_stream_index == -1) {
    if (!p->video_allowed) return;
    p->run.video_stream_index = p->run.next_stream_index++;
  }
  packet->stream_index = p->run.video_stream_index;
  lp_queue_put(&p->video_queue, packet);
}

}  // namespace

// The host's decoder cannot decode the stream after all (it said yes to the
// codec, then failed on the pictures): the feed is closed and the core decodes
// video itself for the rest of the run (in-band parameter sets reach it before
// the next key picture; later records find no feed and keep this decoder).
LP_EXPORT int lp_feed_failed(LpPlayer* p) {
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
  if (!p->started) return kLpNotStarted;
  int64_t now = lp_now_us();
  if (!p->no_buffering) lp_buffer_state_step(p, now);
  if (!p->run.on_demand) lp_catch_up_step(p, now);

  switch (id) {
    case LP_ID_H264_SEI:
      host_notice_sei(p, data, length, pts);
      break;
    case LP_ID_H264:
    case LP_ID_H265:
    case LP_ID_G711_ALAW:
    case LP_ID_G711_MULAW:
    case LP_ID_AAC: {
      bool video = id == LP_ID_H264 || id == LP_ID_H265;
      if (video) {
        lp_note_video_arrived(p, now);
      } else {
        lp_note_audio_arrived(p, now);
      }
      AVPacket* packet = make_packet(data, length, pts, dts, flags, video && lp_decodes_in_worker(p));
      if (!packet) break;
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
      keep_copy(&p->asc_copy, &p->asc_length, data, length);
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
