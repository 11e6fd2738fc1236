// YUV pictures to RGBA pixels, for drawing on a 2D canvas where WebGL would be
// drawn in software. Fixed-point arithmetic, the same in the vector loop and
// the scalar one, so both give the same bytes.
#pragma once

#include <cstdint>

#include "picture.h"

enum LpColourMatrix {
  kLpBt709Limited = 0,  // what the WebGL shader uses
  kLpBt601Limited = 1,
  kLpBt709Full = 2,
  kLpBt601Full = 3,
};

// Writes the picture's width x height pixels as RGBA rows, packed, into `out`
// (width * height * 4 bytes). 8-bit 4:2:0, 4:2:2 and 4:4:4 pictures.
void lp_picture_to_rgba(const LpPicture* picture, LpColourMatrix matrix, uint8_t* out);
// The same one pixel at a time (the reference the vector loop is tested against).
void lp_picture_to_rgba_scalar(const LpPicture* picture, LpColourMatrix matrix, uint8_t* out);
