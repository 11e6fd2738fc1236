// Binding a player to its canvas, sizing the drawing buffer for the device
// pixel ratio, following size and orientation changes, and the canvas events.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exports.h"
#include "host.h"
#include "log.h"
#include "player.h"
#include "renderer.h"

namespace {
constexpr int kDefaultCanvasWidth = 300;
constexpr int kDefaultCanvasHeight = 150;

}  // namespace

LP_EXPORT int lp_set_view(LpPlayer* p, const char* canvas, int) {
  lp_release_view(p);
  if (p->canvas_id) host_canvas_unlisten(p->canvas_id);  // clicks on the canvas left behind reach no player
  if (!canvas || !*canvas) {
    lp_log("Canvas ID cannot be empty");
    return -1;
  }
  host_canvas_listen(canvas, p);
  p->device_pixel_ratio = double(host_device_pixel_ratio());
  std::free(p->canvas_id);
  p->canvas_id = strdup(canvas);
  double css_w = 0, css_h = 0;
  int elem_w = 0, elem_h = 0;
  host_canvas_get_css_size(canvas, &css_w, &css_h);
  host_canvas_get_size(canvas, &elem_w, &elem_h);
  double ratio = p->device_pixel_ratio;
  if (ratio > 1 && int(css_w) == elem_w && int(css_h) == elem_h) {
    lp_log("Please use CSS layout canvas size. Avoid jagged video under the retina screen");
  }
  bool default_buffer = elem_w == kDefaultCanvasWidth && elem_h == kDefaultCanvasHeight;
  if (css_w == kDefaultCanvasWidth && css_h == kDefaultCanvasHeight && default_buffer) {
    lp_log("SDL2 may have an error opening the device, have you set the width and height of the canvas?");
  } else if (css_w != kDefaultCanvasWidth && css_h != kDefaultCanvasHeight && default_buffer) {
    host_canvas_set_size(canvas, int(css_w * ratio), int(css_h * ratio));
  }
  host_canvas_get_size(canvas, &p->canvas_width, &p->canvas_height);
  lp_log("SDL2 open video device css_size=%fx%f element_size=%dx%d dpr=%f", css_w, css_h, p->canvas_width,
              p->canvas_height, ratio);
  return 0;
}

// Sizes the drawing buffer to the canvas's laid-out size in device pixels (the
// ratio read afresh: the window may have moved to another screen or been
// zoomed) and lays the last picture out again at once. Any change of a device
// pixel counts: a buffer a few pixels off is shown stretched, and blurred.
LP_EXPORT int lp_on_resize(LpPlayer* p, int rotation, int orientation) {
  if (!p->canvas_id) return 0;
  if (p->gl_context) host_gl_make_current(p->gl_context);
  double css_w = 0, css_h = 0;
  host_canvas_get_css_size(p->canvas_id, &css_w, &css_h);
  if (css_w < 1 || css_h < 1) return 0;  // hidden or out of the page: the buffer is kept for its return
  double ratio = double(host_device_pixel_ratio());
  if (ratio > 0) p->device_pixel_ratio = ratio;
  ratio = p->device_pixel_ratio;
  int w = int(css_w * ratio);
  int h = int(css_h * ratio);
  if (orientation == 90 || orientation == 270) std::swap(w, h);
  bool turned = p->renderer && p->renderer->rotation != rotation;
  if (w == p->canvas_width && h == p->canvas_height && !turned) return 0;
  host_canvas_set_size(p->canvas_id, w, h);
  host_canvas_get_size(p->canvas_id, &w, &h);
  lp_log("lp_on_resize %fx%f %dx%d rotate=%d", css_w, css_h, w, h, rotation);
  p->canvas_width = w;
  p->canvas_height = h;
  if (p->renderer) {
    lp_layout_view(p->renderer, w, h, rotation);
    lp_redraw_picture(p);
  }
  return 0;
}

// The player script's call when the canvas's box or the pixel ratio changed:
// the picture keeps its rotation.
LP_EXPORT int lp_view_resized(LpPlayer* p) {
  return lp_on_resize(p, p->renderer ? p->renderer->rotation : 0, 0);
}

LP_EXPORT int resize_view(LpPlayer* p, unsigned width, unsigned height, int value) {
  lp_log("resize_view, %dx%d %d", int(width), int(height), value);
  if (!p->canvas_id) return 0;
  host_canvas_set_css_size(p->canvas_id, width, height);
  int w = int(width * p->device_pixel_ratio);
  int h = int(height * p->device_pixel_ratio);
  host_canvas_set_size(p->canvas_id, w, h);
  p->canvas_width = w;
  p->canvas_height = h;
  if (p->renderer) {
    if (p->gl_context) host_gl_make_current(p->gl_context);
    lp_layout_view(p->renderer, w, h, 0);
    lp_redraw_picture(p);
  }
  return 0;
}

// Canvas event handlers; both report the event as handled.
LP_EXPORT int lp_canvas_click(LpPlayer* p, int x, int y) {
  host_notice_click(p, x, y);
  return 1;
}

LP_EXPORT int lp_canvas_gesture(LpPlayer* p) {
  host_audio_resume(p->audio_output);
  return 1;
}
