// A decoded picture handed from the decoders to the presenter and the
// renderer. The record and its planes are borrowed for the duration of the call.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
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
