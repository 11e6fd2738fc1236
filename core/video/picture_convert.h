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

// The colour a frame's bitstream gives (matrix and range). Where it names no
// matrix, pictures under 720 lines are BT.601 and larger ones BT.709, as
// common players take them; full-range pixel formats (yuvj*) are full range.
LpColourMatrix lp_frame_colour(const AVFrame* frame);
// The same rule for a picture whose matrix is named by `matrix` (an
// AVColorSpace) and whose range is full or not.
LpColourMatrix lp_colour_matrix(int matrix, bool full_range, int height);

// Fills `out` from `frame`, its colour too; returns false for a format it cannot convert.
bool lp_picture_from_frame(const AVFrame* frame, LpConvertBuffer* buffer, LpPicture* out);
void lp_convert_buffer_free(LpConvertBuffer* buffer);
