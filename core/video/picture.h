// A decoded picture handed from the decoders to the presenter and the
// renderer. The record and its planes are borrowed for the duration of the call.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// How a picture's YUV becomes RGB: the stream's matrix and range. The zero
// value (BT.709, limited range) is what a picture that says nothing of its
// colour gets where no rule applies.
enum LpColourMatrix : int32_t {
  kLpBt709Limited = 0,
  kLpBt601Limited = 1,
  kLpBt709Full = 2,
  kLpBt601Full = 3,
  kLpBt2020Limited = 4,  // BT.2020 non-constant luminance
  kLpBt2020Full = 5,
};
constexpr int kLpColourMatrices = 6;

// The conversion of one matrix, in the form both drawings use:
// R = y*Y' + rv*V', G = y*Y' - gu*U' - gv*V', B = y*Y' + bu*U', where
// Y' = Y - offset and U', V' = U - 128, V - 128 (8-bit samples).
struct LpColourCoefficients {
  int32_t offset;
  double y, rv, gu, gv, bu;
};
// Limited-range entries keep the rounded values the WebGL shader has always
// used for BT.709 (1.164 for 255/219), so such pictures look as they did.
inline const LpColourCoefficients& lp_colour_coefficients(int32_t matrix) {
  static const LpColourCoefficients kTable[kLpColourMatrices] = {
      {16, 1.164, 1.793, 0.213, 0.533, 2.112},         // BT.709 limited
      {16, 1.164, 1.596, 0.391, 0.813, 2.018},         // BT.601 limited
      {0, 1.0, 1.5748, 0.1873, 0.4681, 1.8556},        // BT.709 full
      {0, 1.0, 1.402, 0.344136, 0.714136, 1.772},      // BT.601 full
      {16, 1.164, 1.6787, 0.1873, 0.6504, 2.1418},     // BT.2020 limited
      {0, 1.0, 1.4746, 0.164553, 0.571353, 1.8814},    // BT.2020 full
  };
  return kTable[matrix >= 0 && matrix < kLpColourMatrices ? matrix : kLpBt709Limited];
}

struct LpPicture {
  int32_t width;
  int32_t height;
  int32_t format;  // AVPixelFormat
  int64_t pts;     // ms
  int32_t plane_width[3];   // bytes per row as stored (line size)
  int32_t plane_height[3];
  uint8_t* plane_data[3];
  // An RGBA picture (format AV_PIX_FMT_RGBA) the video worker already laid out
  // for the view: x, y, width, height on the canvas; its pixels are plane 0.
  // width and height above stay the decoded picture's.
  int32_t placed[4];
  int32_t decoder_threads;  // frame threads of the decoder that gave it (0 = not said)
  LpColourMatrix colour;    // as the stream says (see lp_frame_colour)
};

struct LpPlaneSize {
  int32_t width;
  int32_t height;
};

// The size of each chroma plane of an 8-bit planar YUV picture, rounded up
// as FFmpeg rounds it (AV_CEIL_RSHIFT): a 5 x 3 4:2:0 picture has 3 x 2.
// Formats other than 4:2:0 and 4:2:2 have chroma at luma's size.
inline LpPlaneSize lp_chroma_size(int format, int32_t width, int32_t height) {
  bool half_wide = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
                   format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P;
  bool half_high = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
  return LpPlaneSize{half_wide ? int32_t((int64_t(width) + 1) >> 1) : width,
                     half_high ? int32_t((int64_t(height) + 1) >> 1) : height};
}
