// Opening decoders, main-thread video decoding, and the video worker's side
// of the conversation.
#include "video_decode.h"

#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "clock.h"
#include "host.h"
#include "picture.h"
#include "picture_convert.h"
#include "player.h"
#include "renderer.h"
#include "worker_message.h"

namespace {

constexpr int64_t kWrongKeyAfterUs = 5'000'000;
constexpr char kWrongKeyMessage[] = "no picture could be decoded \u2014 is the key right?";

// A set key under which no picture decodes for a while is likely the wrong one:
// said once a run, and playback goes on.
void watch_key(LpPlayer* p, bool decoded) {
  // A time of 0 means the clock has not started. Resetting it here gives a key set later the full
  // five seconds.
  if (!p->decryption_on) {  // nothing to doubt, and no clock read on the tick's path
    p->run.last_picture_us = 0;
    return;
  }
  int64_t now = lp_now_us();
  // The first packet under a key only starts the clock. If that is at 10 s and nothing decodes,
  // the warning comes with the first packet handled at 15 s or later.
  if (decoded || p->run.last_picture_us == 0) {
    p->run.last_picture_us = now;
    return;
  }
  if (p->run.key_warning_given || now - p->run.last_picture_us < kWrongKeyAfterUs) return;
  p->run.key_warning_given = 1;
  std::printf("%s\n", kWrongKeyMessage);
  std::fflush(stdout);
  host_notice_warning(p, kWrongKeyMessage);
}

void decode_video(LpPlayer* p, AVPacket* packet) {
  if (!p->video_decoder) return;
  AVFrame* frame = p->decoded_frame;  // reused: decoding allocates no frame
  int sent = avcodec_send_packet(p->video_decoder, packet);
  // A rejected packet skips the loop below, so the flag first affects pictures from later packets.
  if (sent == AVERROR_INVALIDDATA) p->run.wait_for_key = 1;
  bool key = packet->flags & AV_PKT_FLAG_KEY;
  bool decoded = false;
  while (sent >= 0 && avcodec_receive_frame(p->video_decoder, frame) >= 0) {
    // Damaged pictures do not count, since a decoder can still output some from data it cannot
    // properly read. Whether the picture is shown makes no difference here.
    decoded = decoded || (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT));
    LpPicture picture;
    // lp_show_decoded comes first: it may end the wait, and a hidden picture is then not
    // converted.
    if (lp_show_decoded(&p->run.wait_for_key, key, p->skip_error_frame) && lp_picture_from_frame(frame, &p->convert_buffer, &picture)) lp_render_frame(p, &picture);
    av_frame_unref(frame);
  }
  // Also reached when the packet failed, which is how the time without a picture gets noticed.
  watch_key(p, decoded);
}

}  // namespace

// Without skip-error-frame mode pictures are shown even during the wait, but the flag still stays
// set until a key picture clears it.
bool lp_show_decoded(uint8_t* wait_for_key, bool key, bool skip_error_frame) {
  if (!*wait_for_key) return true;
  if (key) {
    *wait_for_key = 0;
    return true;
  }
  return !skip_error_frame;
}

// Writes `why` only on failure. On success the caller owns the context and frees it with
// avcodec_free_context.
AVCodecContext* lp_open_codec(int codec_id, int skip_loop_filter, bool skip_error_frame, char* why, size_t why_size) {
  const AVCodec* codec = avcodec_find_decoder(AVCodecID(codec_id));
  if (!codec) {
    std::snprintf(why, why_size, "Codec %s not found", avcodec_get_name(AVCodecID(codec_id)));
    return nullptr;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) {
    std::snprintf(why, why_size, "Could not allocate codec context");
    return nullptr;
  }
  // G.711 data carries no header, so the channel count and sample rate must be set before the
  // decoder is opened.
  if (codec_id == AV_CODEC_ID_PCM_MULAW || codec_id == AV_CODEC_ID_PCM_ALAW) {
    av_channel_layout_default(&context->ch_layout, 1);
    context->sample_rate = 8000;
  }
  context->skip_loop_filter = AVDiscard(skip_loop_filter);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    std::snprintf(why, why_size, "Could not open codec %s context", codec->name);
    avcodec_free_context(&context);
    return nullptr;
  }
  if (skip_error_frame) context->err_recognition = AV_EF_EXPLODE;  // "err_detect"
  return context;
}

AVCodecContext* lp_open_decoder(LpPlayer* p, int codec_id) {
  char why[128] = "";
  AVCodecContext* context = lp_open_codec(codec_id, p->skip_loop_filter, p->skip_error_frame, why, sizeof why);
  if (!context) {
    std::printf("%s\n", why);
    std::fflush(stdout);
  }
  return context;
}

// Packets of any other stream are ignored.
void lp_decode_packet(LpPlayer* p, AVPacket* packet) {
  if (packet->stream_index == p->run.audio_stream_index) {
    lp_decode_audio_packet(p, packet);
  } else if (packet->stream_index == p->run.video_stream_index) {
    decode_video(p, packet);
  }
}

// The handler must count the reply off through reply_is_stale, or worker_replies_due stays too
// high.
void lp_worker_call(LpPlayer* p, const char* entry, const uint8_t* data, int length,
                    void (*handler)(const uint8_t*, int, void*)) {
  p->worker_replies_due++;
  host_worker_call(p->worker, entry, data, length, handler, p);
}

namespace {

// Counts a reply off; true when it answers a call of a run that has ended (a
// restart came before it), which must not change the new run's state.
bool reply_is_stale(LpPlayer* p) {
  if (p->worker_replies_due > 0) p->worker_replies_due--;
  if (p->worker_replies_stale == 0) return false;
  p->worker_replies_stale--;
  return true;
}

}  // namespace

void lp_worker_configure(LpPlayer* p, int codec_id) {
  if (p->worker_decoder_open) return;
  lp_init_gl_for_decoder(p);
  // Sent before the open call because the worker reads this setting when it opens the decoder. It
  // has no handler, so it goes around lp_worker_call and is not counted as due.
  if (p->skip_error_frame) host_worker_call(p->worker, "skip_error_frame", nullptr, 0, nullptr, p);
  uint8_t id[4];
  lp_put_be32(id, uint32_t(codec_id));
  lp_worker_call(p, "open_video_codec", id, 4, on_open_video_codec);
}

void on_open_video_codec(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  if (reply_is_stale(p)) return;
  // An empty reply means success; otherwise the reply is the error text. Only here is the decoder
  // marked open, not when the call is sent.
  if (length <= 0) {
    p->worker_decoder_open = 1;
    return;
  }
  // The length bounds both the search for the NUL and the printing, so text without a NUL is not
  // read past its end.
  std::printf("on_open_video_codec error, %.*s\n", int(strnlen(reinterpret_cast<const char*>(reply), size_t(length))),
              reinterpret_cast<const char*>(reply));
  std::fflush(stdout);
  p->video_allowed = 0;
}

void on_decode_video_frame(const uint8_t* reply, int length, void* user) {
  auto* p = static_cast<LpPlayer*>(user);
  // Leaves worker_busy alone for a stale reply, because the flag then belongs to the new run's own
  // call.
  if (reply_is_stale(p)) return;
  // Cleared before the tests below, so a reply without a picture also frees the worker for the
  // next packet.
  p->run.worker_busy = 0;
  LpPicture picture;
  if (length <= 0 || !p->started || !lp_read_picture_message(reply, length, &picture)) return;
  // The picture's planes point into `reply`, so it is drawn before this callback returns.
  lp_render_frame(p, &picture);
}
