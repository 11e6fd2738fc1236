// How a picture is laid out on its canvas: the quad's corners by scale mode,
// the texture coordinates by rotation, the rows' padding cut off and the zoom
// applied. One layout for both ways of drawing: the WebGL quad, and the
// RGBA picture made for a 2D canvas.
#pragma once

#include <cstdint>

// What the layout depends on besides the picture.
struct LpViewLayout {
  int32_t canvas_width;
  int32_t canvas_height;
  int32_t scale_mode;  // 0 fill (stretched), 1 whole picture (bars), 2 cover (cut)
  int32_t rotation;    // 0, 90, 180, 270
  float zoom[3];       // centre s, t (fractions of the stored rows) and level; level 0 = none
};

// Extents of the picture quad in clip space for a scale mode.
void lp_layout_extents(int scale_mode, int picture_width, int picture_height, int canvas_width,
                       int canvas_height, int rotation, float* ex, float* ey);
// The quad as BL, BR, TL, TR corners of (x, y, s, t): x, y in clip space, s, t
// texture coordinates over rows `line_width` long (t = 0 the top row).
void lp_compose_quad(const LpViewLayout& view, int picture_width, int picture_height, int line_width,
                     float vertices[16]);
