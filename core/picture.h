// A decoded picture handed from the decoders to the presenter and the
// renderer. The record and its planes are borrowed for the duration of the call.
#pragma once

#include <cstdint>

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
};
