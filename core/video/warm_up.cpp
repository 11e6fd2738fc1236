// Decoding a few small built-in pictures once, soon after the core loads: the
// web view compiles WebAssembly functions when they are first called, and a
// first key picture that has to wait for the decoders' code to be compiled
// appears a hundred milliseconds or more later than it needs to.
#include <cstring>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec.h"
#include "exports.h"
#include "picture_convert.h"
#include "warm_up_frames.h"

namespace {

// Decodes the access units of `stream` (their sizes in `sizes`); returns the pictures made.
int decode_all(int codec_id, const uint8_t* stream, const int* sizes, size_t count) {
  char why[128];
  AVCodecContext* decoder = lp_open_codec(codec_id, AVDISCARD_DEFAULT, false, 1, why, sizeof why);
  if (!decoder) return 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  LpConvertBuffer convert{};
  int pictures = 0;
  auto drain = [&] {
    LpPicture picture;
    while (avcodec_receive_frame(decoder, frame) == 0) {
      if (lp_picture_from_frame(frame, &convert, &picture)) pictures++;
      av_frame_unref(frame);
    }
  };
  size_t at = 0;
  for (size_t i = 0; i < count && packet && frame; i++) {
    if (av_new_packet(packet, sizes[i]) < 0) break;
    std::memcpy(packet->data, stream + at, size_t(sizes[i]));
    at += size_t(sizes[i]);
    if (avcodec_send_packet(decoder, packet) == 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder, nullptr);
  drain();
  lp_convert_buffer_free(&convert);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  return pictures;
}

}  // namespace

// Decodes the built-in H.264 and H.265 pictures; returns how many it made (6).
LP_EXPORT int lp_warm_up() {
  return decode_all(AV_CODEC_ID_H264, kWarmUpH264, kWarmUpH264Sizes, std::size(kWarmUpH264Sizes)) +
         decode_all(AV_CODEC_ID_HEVC, kWarmUpHevc, kWarmUpHevcSizes, std::size(kWarmUpHevcSizes));
}
