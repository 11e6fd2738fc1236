#include "picture_layout.h"

#include <algorithm>
#include <cstring>

namespace {

// Vertex templates by rotation: BL, BR, TL, TR as (x, y, s, t); t = 0 is the top row.
const float kTemplates[4][16] = {
    {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0},
    {-1, -1, 1, 1, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 0, 0},
    {-1, -1, 1, 0, 1, -1, 0, 0, -1, 1, 1, 1, 1, 1, 0, 1},
    {-1, -1, 0, 0, 1, -1, 0, 1, -1, 1, 1, 0, 1, 1, 1, 1},
};

}  // namespace

void lp_layout_extents(int mode, int pw, int ph, int cw, int ch, int rotation, float* ex, float* ey) {
  *ex = *ey = 1;
  if (mode == 0 || pw <= 0 || ph <= 0 || cw <= 0 || ch <= 0) return;
  if (rotation == 90 || rotation == 270) std::swap(pw, ph);
  float sx = float(cw) / float(pw);
  float sy = float(ch) / float(ph);
  float s = mode == 1 ? std::min(sx, sy) : std::max(sx, sy);
  *ex = s * float(pw) / float(cw);
  *ey = s * float(ph) / float(ch);
}

void lp_compose_quad(const LpViewLayout& view, int picture_width, int picture_height, int line_width,
                     float vertices[16]) {
  float* v = vertices;
  std::memcpy(v, kTemplates[(view.rotation / 90) & 3], sizeof kTemplates[0]);
  float ex, ey;
  lp_layout_extents(view.scale_mode, picture_width, picture_height, view.canvas_width, view.canvas_height,
                    view.rotation, &ex, &ey);
  const float positions[4][2] = {{-ex, -ey}, {ex, -ey}, {-ex, ey}, {ex, ey}};
  // Rows carrying padding past the visible width: the picture's right edge
  // (s = 1, wherever the rotation put it) moves in to the last visible column.
  float right = 1;
  if (line_width > picture_width && picture_width > 0) right = float(picture_width) / float(line_width);
  float z = view.zoom[2];
  bool zoomed = z > 0 && z < 1;
  for (int i = 0; i < 4; i++) {
    float* vertex = v + i * 4;
    vertex[0] = positions[i][0];
    vertex[1] = positions[i][1];
    if (vertex[2] == 1.0f) vertex[2] = right;
    if (zoomed) {
      vertex[2] = view.zoom[0] + (vertex[2] - view.zoom[0]) * z;
      vertex[3] = view.zoom[1] + (vertex[3] - view.zoom[1]) * z;
    }
  }
}
