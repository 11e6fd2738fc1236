// YUV pictures to RGBA pixels, for drawing on a 2D canvas where WebGL would be
// drawn in software. Fixed-point arithmetic, the same in the vector loop and
// the scalar one, so both give the same bytes.
#pragma once

#include <cstdint>

#include "picture.h"
#include "picture_convert.h"
#include "picture_layout.h"

// Writes the picture's width x height pixels as RGBA rows, packed, into `out`
// (width * height * 4 bytes). 8-bit 4:2:0, 4:2:2 and 4:4:4 pictures.
void lp_picture_to_rgba(const LpPicture* picture, LpColourMatrix matrix, uint8_t* out);
// The same one pixel at a time (the reference the vector loop is tested against).
void lp_picture_to_rgba_scalar(const LpPicture* picture, LpColourMatrix matrix, uint8_t* out);

// The canvas pixels a picture laid out for a view covers (the quad cut to the
// canvas); width or height 0 when none.
struct LpCanvasRect {
  int32_t x, y, width, height;
};
LpCanvasRect lp_view_rect(const LpViewLayout& view, const LpPicture& picture);
// The picture as RGBA rows of `rect` (packed), each pixel sampled where the
// WebGL quad of the same layout samples it: bilinear, edges clamped, any
// scale mode, rotation and zoom. `rect` is lp_view_rect's.
void lp_picture_to_view_rgba(const LpPicture* picture, const LpViewLayout& view, LpColourMatrix matrix,
                             const LpCanvasRect& rect, uint8_t* out);
// The picture whole at its own size, unturned and unzoomed (a screenshot).
LpViewLayout lp_whole_view(const LpPicture& picture);
// The picture converted for `view` into `buffer`, in its own colours: `rgba` becomes the RGBA
// picture (format AV_PIX_FMT_RGBA, its pixels plane 0, `placed` where it goes
// on the canvas) with the decoded picture's size, time and decoder threads. False when there
// is no memory for it.
bool lp_picture_for_view(const LpPicture& picture, const LpViewLayout& view, LpConvertBuffer* buffer,
                         LpPicture* rgba);
