// The WebGL driver of the video output: the YUV planes as three textures,
// drawn by a shader onto one quad with the output's layout.
#pragma once

#include "picture.h"

#include <cstdint>

#include "output.h"

struct LpGlOutput {
  int32_t context;
  bool webgl2;  // R8/RED textures; LUMINANCE on a WebGL 1 context
  uint32_t program;
  uint32_t textures[3];
  int32_t texture_width;
  int32_t texture_height;
  int32_t plane_storage[3][2];  // width, height each texture's storage was given; 0 = none yet
  int32_t position_location;
  int32_t texture_coord_location;
  LpColourMatrix colour;     // the colour the program converts (its matrix is built in)
  uint32_t vertex_buffer;
  float vertices[16];  // BL, BR, TL, TR as (x, y, s, t), as last uploaded
  // What the quad was last composed for: the output's serial and the picture's shape.
  uint32_t composed_serial;
  int32_t composed_shape[3];
  bool clear_first;  // the quad was composed anew since the last draw: the buffer is cleared before it
};

// The WebGL driver's state of an open output, or null when it draws otherwise.
LpGlOutput* lp_gl_output(const LpOutput* out);
