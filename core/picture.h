// A decoded picture handed from the decoders to the renderer. The record and
// its planes are borrowed for the duration of the present call.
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
};

struct LpPlayer;
// Presents one picture (the renderer).
void lp_render_frame(LpPlayer* player, const LpPicture* picture);
