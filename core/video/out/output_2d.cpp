// The 2D-canvas driver of the video output, for where WebGL would be drawn in
// software: each picture converted to RGBA at the size its box shows it (the
// layout the WebGL quad would have), the host puts the pixels on the canvas.
// Pictures the video worker decodes arrive converted already.
#include <cstdlib>
#include <cstring>
#include <new>

#include "buffer.h"
#include "host.h"
#include "output.h"
#include "output_driver.h"
#include "picture_convert.h"
#include "picture_rgba.h"

namespace {

struct Canvas2d {
  LpCanvasRect placed;       // where the last RGBA picture went; bars are cleared when it moves
  int32_t placed_canvas[2];  // the canvas size it went on (a resize clears the canvas)
  LpConvertBuffer rgba;      // the conversion's output
  LpConvertBuffer kept;      // a copy of the last picture's planes, for a redraw and a screenshot
  LpPicture kept_picture;    // width 0 = none kept
};

Canvas2d* state_of(const LpOutput* out) { return static_cast<Canvas2d*>(out->driver_state); }

// Keeps a copy of the picture's planes: the decoder reuses its own.
void keep(Canvas2d* c, const LpPicture* picture) {
  size_t sizes[3], total = 0;
  for (int i = 0; i < 3; i++) {
    sizes[i] = size_t(picture->plane_width[i]) * size_t(picture->plane_height[i]);
    total += sizes[i];
  }
  c->kept_picture.width = 0;
  if (!lp_reserve(&c->kept.data, &c->kept.capacity, total)) return;
  c->kept_picture = *picture;
  uint8_t* at = c->kept.data;
  for (int i = 0; i < 3; i++) {
    std::memcpy(at, picture->plane_data[i], sizes[i]);
    c->kept_picture.plane_data[i] = at;
    at += sizes[i];
  }
}

// Puts an RGBA picture (laid out already) on the canvas; black bars around it
// when it moved or the canvas changed.
void put(LpOutput* out, const LpPicture* picture) {
  Canvas2d* c = state_of(out);
  LpCanvasRect rect{picture->placed[0], picture->placed[1], picture->placed[2], picture->placed[3]};
  int32_t canvas[2] = {out->layout.canvas_width, out->layout.canvas_height};
  bool moved = std::memcmp(&rect, &c->placed, sizeof rect) != 0 || std::memcmp(canvas, c->placed_canvas, sizeof canvas) != 0;
  c->placed = rect;
  std::memcpy(c->placed_canvas, canvas, sizeof canvas);
  host_canvas_put_rgba(out->owner, rect.x, rect.y, rect.width, rect.height, picture->plane_data[0], moved);
}

// Converts a YUV picture for the output's layout and puts it on the canvas.
void convert_and_put(LpOutput* out, const LpPicture* picture) {
  LpPicture shown;
  if (lp_picture_for_view(*picture, out->layout, &state_of(out)->rgba, &shown)) put(out, &shown);
}

bool open_2d(LpOutput* out) {
  auto* c = new (std::nothrow) Canvas2d{};
  out->driver_state = c;
  return c != nullptr;
}

void close_2d(LpOutput* out) {
  Canvas2d* c = state_of(out);
  lp_convert_buffer_free(&c->rgba);
  lp_convert_buffer_free(&c->kept);
  delete c;
}

void draw_2d(LpOutput* out, const LpPicture* picture) {
  if (picture->format == AV_PIX_FMT_RGBA) {
    put(out, picture);
    return;
  }
  keep(state_of(out), picture);
  convert_and_put(out, picture);
}

// Laid out per picture, as it is converted.
void relayout_2d(LpOutput*) {}

bool redraw_2d(LpOutput* out) {
  Canvas2d* c = state_of(out);
  if (c->kept_picture.width <= 0) return false;
  convert_and_put(out, &c->kept_picture);
  return true;
}

bool whole_picture_2d(LpOutput* out, LpPicture* whole) {
  Canvas2d* c = state_of(out);
  return c->kept_picture.width > 0 &&
         lp_picture_for_view(c->kept_picture, lp_whole_view(c->kept_picture), &c->rgba, whole);
}

void clear_2d(LpOutput* out) { host_canvas_put_rgba(out->owner, 0, 0, 0, 0, nullptr, 1); }

}  // namespace

const LpOutputDriver kLpCanvas2dDriver = {open_2d, close_2d, draw_2d, relayout_2d, redraw_2d, whole_picture_2d,
                                          clear_2d, /*wants_rgba*/ true};
