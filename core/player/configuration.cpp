#include "configuration.h"

#include <cstdio>
#include <cstring>

#include "buffer.h"
#include "decode_path.h"
#include "h264_sps.h"
#include "host.h"
#include "log.h"
#include "notices.h"
#include "player.h"
#include "results.h"
#include "video_decode.h"
#include "worker_client.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kFallbackWidth = 1920;
constexpr int kFallbackHeight = 1080;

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
  lp_notice_warning(p, kLpFeedUnsupported, why);
}

// Sets up the decoding path for the run's latest record (config_copy);
// `changed`: it replaces an earlier one of this run.
void apply(LpPlayer* p, bool changed) {
  bool h265 = p->run.config_h265;
  const uint8_t* record = p->config_copy;
  int length = p->config_length;
  int codec_id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  bool codec_changed = changed && bool(p->video_is_h265) != h265;
  p->video_is_h265 = h265;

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
    if (p->mse_feed && changed) {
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
}

}  // namespace

void lp_take_configuration(LpPlayer* p, bool h265, const uint8_t* record, int length) {
  uint32_t checksum = 0;
  for (int i = 0; i < length; i++) checksum += record[i];
  bool first = !p->run.config_seen;
  bool same = !first && checksum == p->run.last_config_checksum;
  bool pending = p->run.configuration != p->run.configuration_applied;
  lp_keep_copy(&p->config_copy, &p->config_length, record, length);
  p->run.config_h265 = h265;
  p->run.config_seen = 1;
  p->run.last_config_checksum = checksum;
  if (!first && !same) {
    p->run.configuration++;  // taken with its first key picture
    return;
  }
  // The first record, or a repeat (a decoder that could not open tries
  // again), unless a new one still waits for its key picture.
  if (!pending) apply(p, false);
}

uint32_t lp_current_configuration(const LpPlayer* p) { return p->run.configuration; }

void lp_configuration_due(LpPlayer* p, const AVPacket* packet) {
  if (!(packet->flags & AV_PKT_FLAG_KEY)) return;
  uint32_t configuration = lp_packet_tag(packet).configuration;
  if (configuration == p->run.configuration_applied) return;
  p->run.configuration_applied = configuration;
  p->run.configuration_switching = 1;
  p->run.codec_before_h265 = p->video_is_h265 ? 1 : 0;
  p->run.configuration_from_pts = packet->pts;
  apply(p, true);
}
