/*
 * Opens a decoder context step by step and decides, from a flag the caller holds, whether a
 * decoded picture is shown. A failed step writes its reason to `why` and returns nullptr with
 * nothing left allocated; on success the caller owns the context.
 */
#include "codec.h"

#include <cstdio>

bool lp_show_decoded(uint8_t* wait_for_key, bool key, bool skip_error_frame) {
  if (!*wait_for_key) return true;
  if (key) {
    *wait_for_key = 0;
    return true;
  }
  // The flag stays set here: outside skip-error-frame mode pictures are shown while the wait for a
  // key frame goes on.
  return !skip_error_frame;
}

AVCodecContext* lp_open_codec(int codec_id, int skip_loop_filter, bool skip_error_frame, int threads, char* why,
                              size_t why_size) {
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
  // Raw mu-law and A-law carry no header to read a format from, and FFmpeg's PCM decoder does not
  // open without a channel count.
  if (codec_id == AV_CODEC_ID_PCM_MULAW || codec_id == AV_CODEC_ID_PCM_ALAW) {
    av_channel_layout_default(&context->ch_layout, 1);
    context->sample_rate = 8000;
  }
  context->skip_loop_filter = AVDiscard(skip_loop_filter);
  // Frame threads only: each thread decodes a whole picture, so a stream of
  // reference pictures only (a camera's) still spreads over them.
  context->thread_count = threads > 1 ? threads : 1;
  context->thread_type = FF_THREAD_FRAME;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    std::snprintf(why, why_size, "Could not open codec %s context", codec->name);
    avcodec_free_context(&context);
    return nullptr;
  }
  if (skip_error_frame) context->err_recognition = AV_EF_EXPLODE;  // "err_detect"
  return context;
}
