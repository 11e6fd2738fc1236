/*
 * Keeps one view's layout and passes drawing to whichever driver is open. A new canvas size goes
 * through set_canvas, which raises `serial` only when something differs, while a zoom or scale
 * mode waits until the layout is next taken, as a draw or redraw does. A canvas is bound first and
 * a driver opened on it after; without a driver, draws, redraws and clears do nothing, but size
 * changes are still recorded. Closing keeps the canvas binding, so the output can be opened again.
 */
#include "output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "log.h"
#include "output_driver.h"

namespace {

// 300 x 150 is the size HTML gives a canvas whose width and height were never set.
constexpr int kDefaultCanvasWidth = 300;
constexpr int kDefaultCanvasHeight = 150;

void changed(LpOutput* out) { out->serial++; }

void set_canvas(LpOutput* out, int width, int height, int rotation) {
  LpViewLayout& layout = out->layout;
  // An angle that is not a quarter turn, such as 45, leaves the rotation as it was; the new size
  // is still taken.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) rotation = layout.rotation;
  if (layout.canvas_width == width && layout.canvas_height == height && layout.rotation == rotation) return;
  layout.canvas_width = width;
  layout.canvas_height = height;
  layout.rotation = rotation;
  changed(out);
}

// Notes the shape of a picture about to be drawn (YUV pictures: an RGBA one
// from the worker has no rows of the decoded picture).
void note_picture(LpOutput* out, const LpPicture* picture) {
  // Width 0 means no picture since the driver was opened, so the first one is not logged as a
  // change.
  if (out->picture_width && (out->picture_width != picture->width || out->picture_height != picture->height)) {
    lp_log("Video size change:%d x %d", picture->width, picture->height);
  }
  out->picture_width = picture->width;
  out->picture_height = picture->height;
  if (picture->format != AV_PIX_FMT_RGBA) out->line_width = picture->plane_width[0];
}

}  // namespace

void lp_output_bind(LpOutput* out, const char* canvas) {
  // Must come before canvas_id is freed: the WebGL driver still uses the old id while closing.
  lp_output_close(out);
  out->pixel_ratio = double(host_device_pixel_ratio());
  std::free(out->canvas_id);
  out->canvas_id = strdup(canvas);
  double css_w = 0, css_h = 0;
  int elem_w = 0, elem_h = 0;
  host_canvas_get_css_size(canvas, &css_w, &css_h);
  host_canvas_get_size(canvas, &elem_w, &elem_h);
  double ratio = out->pixel_ratio;
  if (ratio > 1 && int(css_w) == elem_w && int(css_h) == elem_h) {
    lp_log("Please use CSS layout canvas size. Avoid jagged video under the retina screen");
  }
  bool default_buffer = elem_w == kDefaultCanvasWidth && elem_h == kDefaultCanvasHeight;
  if (css_w == kDefaultCanvasWidth && css_h == kDefaultCanvasHeight && default_buffer) {
    lp_log("SDL2 may have an error opening the device, have you set the width and height of the canvas?");
  } else if (css_w != kDefaultCanvasWidth && css_h != kDefaultCanvasHeight && default_buffer) {
    // A 640 x 360 CSS box at ratio 2 gets a 1280 x 720 buffer. Both CSS sides must differ from the
    // defaults: a 300 x 200 box leaves the buffer alone.
    host_canvas_set_size(canvas, int(css_w * ratio), int(css_h * ratio));
  }
  int w = 0, h = 0;
  host_canvas_get_size(canvas, &w, &h);
  set_canvas(out, w, h, out->layout.rotation);
  lp_log("SDL2 open video device css_size=%fx%f element_size=%dx%d dpr=%f", css_w, css_h, w, h, ratio);
}

void lp_output_open(LpOutput* out) {
  lp_output_close(out);
  if (!out->canvas_id) {
    lp_log("%s: Could not create a WebGL context on canvas %s", "initGL", "(none)");
    return;
  }
  // A new driver starts unturned and unzoomed, with no picture yet.
  out->layout.rotation = 0;
  out->layout.scale_mode = 0;
  std::memset(out->layout.zoom, 0, sizeof out->layout.zoom);
  out->zoom_asked = LpZoomAsked{};
  out->picture_width = out->picture_height = out->line_width = 0;
  // Raised before the driver opens, because the WebGL driver records the serial in its open.
  changed(out);
  const LpOutputDriver* driver = host_picture_path(out->owner) == 1 ? &kLpCanvas2dDriver : &kLpGlDriver;
  out->driver = driver;
  // After a failed open the driver's close is not called, so an open that returns false has to
  // free what it took itself.
  if (!driver->open(out)) out->driver = nullptr;
}

void lp_output_close(LpOutput* out) {
  if (!out->driver) return;
  out->driver->close(out);
  out->driver = nullptr;
  out->driver_state = nullptr;
}

bool lp_output_is_open(const LpOutput* out) { return out->driver != nullptr; }

bool lp_output_wants_rgba(const LpOutput* out) { return out->driver && out->driver->wants_rgba; }

// Any change of a device pixel counts: a buffer a few pixels off is shown
// stretched, and blurred.
bool lp_output_follow_box(LpOutput* out, int rotation, int orientation) {
  if (!out->canvas_id) return false;
  double css_w = 0, css_h = 0;
  host_canvas_get_css_size(out->canvas_id, &css_w, &css_h);
  if (css_w < 1 || css_h < 1) return false;  // hidden or out of the page: the buffer is kept for its return
  double ratio = double(host_device_pixel_ratio());
  if (ratio > 0) out->pixel_ratio = ratio;
  ratio = out->pixel_ratio;
  int w = int(css_w * ratio);
  int h = int(css_h * ratio);
  // With the screen turned a quarter, a 360 x 640 CSS box at ratio 2 gives 720 x 1280, swapped to
  // 1280 x 720.
  if (orientation == 90 || orientation == 270) std::swap(w, h);
  // Rotation counts only while a driver is open, since opening one resets it to 0; without one the
  // stored angle is kept below.
  bool turned = out->driver && out->layout.rotation != rotation;
  if (w == out->layout.canvas_width && h == out->layout.canvas_height && !turned) return false;
  host_canvas_set_size(out->canvas_id, w, h);
  host_canvas_get_size(out->canvas_id, &w, &h);
  lp_log("lp_on_resize %fx%f %dx%d rotate=%d", css_w, css_h, w, h, rotation);
  lp_output_resize(out, w, h, out->driver ? rotation : out->layout.rotation);
  return out->driver != nullptr;
}

bool lp_output_set_box(LpOutput* out, unsigned css_width, unsigned css_height) {
  if (!out->canvas_id) return false;
  host_canvas_set_css_size(out->canvas_id, css_width, css_height);
  // Uses the ratio already stored, without asking the host again; the resize below also turns an
  // open driver's picture back to 0.
  int w = int(css_width * out->pixel_ratio);
  int h = int(css_height * out->pixel_ratio);
  host_canvas_set_size(out->canvas_id, w, h);
  lp_output_resize(out, w, h, out->driver ? 0 : out->layout.rotation);
  return out->driver != nullptr;
}

void lp_output_resize(LpOutput* out, int canvas_width, int canvas_height, int rotation) {
  set_canvas(out, canvas_width, canvas_height, rotation);
  // The driver is told even when set_canvas found nothing different.
  if (out->driver) out->driver->relayout(out);
}

void lp_output_ask_zoom(LpOutput* out, float x, float y, float level, bool picture_coordinates) {
  if (!out->driver) return;
  float s = x, t = y;
  // One coordinate of 1 or more makes both count as pixels: 960, 270 on a 1920 x 1080 picture
  // becomes 0.5, 0.25.
  if (!(x < 1 && y < 1)) {
    float width = float(picture_coordinates ? out->picture_width : out->layout.canvas_width);
    float height = float(picture_coordinates ? out->picture_height : out->layout.canvas_height);
    if (width <= 0 || height <= 0) return;  // nothing shown yet to measure against
    s = x / width;
    t = y / height;
  }
  out->zoom_asked = LpZoomAsked{s, t, level, true};
}

const LpViewLayout& lp_output_take_layout(LpOutput* out) {
  LpViewLayout& layout = out->layout;
  if (out->zoom_asked.pending) {
    layout.zoom[0] = out->zoom_asked.s;
    layout.zoom[1] = out->zoom_asked.t;
    layout.zoom[2] = out->zoom_asked.level;
    // Cleared so that one request raises the serial once, not at every picture.
    out->zoom_asked.pending = false;
    changed(out);
  }
  // Opening a driver zeroes the layout's scale mode but not the one asked for, so the first layout
  // taken afterwards restores it here.
  if (layout.scale_mode != out->scale_mode) {
    layout.scale_mode = out->scale_mode;
    changed(out);
  }
  return layout;
}

void lp_output_draw(LpOutput* out, const LpPicture* picture) {
  if (!out->driver) return;
  // Shape and layout must both be current before the driver draws, as the WebGL quad is composed
  // from the two.
  note_picture(out, picture);
  lp_output_take_layout(out);
  out->driver->draw(out, picture);
}

bool lp_output_redraw(LpOutput* out) {
  if (!out->driver) return false;
  lp_output_take_layout(out);
  return out->driver->redraw(out);
}

bool lp_output_whole_picture(LpOutput* out, LpPicture* whole) {
  return out->driver && out->driver->whole_picture(out, whole);
}

void lp_output_clear(LpOutput* out) {
  if (out->driver) out->driver->clear(out);
}

void lp_output_release(LpOutput* out) {
  lp_output_close(out);
  std::free(out->canvas_id);
  // A null id makes a later open, follow_box or set_box return early.
  out->canvas_id = nullptr;
}
