// Brings decoded frames that are not 8-bit planar YUV (high bit depth,
// semi-planar, gray) to 8-bit planar YUV, so the renderer can read the planes
// with the plane-height rule. Frames already in 8-bit planar YUV pass through.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "picture.h"

struct LpConvertBuffer {
  uint8_t* data;
  size_t capacity;
};

// Fills `out` from `frame`; returns false for a format it cannot convert.
bool lp_picture_from_frame(const AVFrame* frame, LpConvertBuffer* buffer, LpPicture* out);
void lp_convert_buffer_free(LpConvertBuffer* buffer);
