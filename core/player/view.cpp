// The view's entry points: binding a player to its canvas, following its
// box, zoom, clearing, screenshots and the canvas events. The video output
// owns the view; the presenter draws.
#include <cstdio>

#include "exports.h"
#include "host.h"
#include "log.h"
#include "notices.h"
#include "output.h"
#include "results.h"
#include "player.h"
#include "presenter.h"
#include "decode_path.h"
#include "worker_client.h"

namespace {

// Draws the last picture again for the present view: the output's own copy,
// or, for pictures converted in the video worker, the worker's (it keeps the
// last one and converts it again).
void redraw(LpPlayer* p) {
  if (lp_output_redraw(&p->output)) return;
  if (lp_decodes_in_worker(p) && lp_output_wants_rgba(&p->output)) lp_worker_follow_view(p, true);
}

}  // namespace

LP_EXPORT int lp_set_view(LpPlayer* p, const char* canvas, int) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  lp_close_view(p);
  if (p->output.canvas_id) host_canvas_unlisten(p->output.canvas_id);  // clicks on the canvas left behind reach no player
  if (!canvas || !*canvas) {
    lp_log("Canvas ID cannot be empty");
    return -1;
  }
  host_canvas_listen(canvas, p);
  lp_output_bind(&p->output, canvas);
  return 0;
}

// Sizes the drawing buffer to the canvas's laid-out size in device pixels and
// draws the last picture again at once for the new layout.
LP_EXPORT int lp_on_resize(LpPlayer* p, int rotation, int orientation) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (lp_output_follow_box(&p->output, rotation, orientation)) redraw(p);
  return 0;
}

// The player script's call when the canvas's box or the pixel ratio changed:
// the picture keeps its rotation.
LP_EXPORT int lp_view_resized(LpPlayer* p) { return lp_on_resize(p, p->output.layout.rotation, 0); }

LP_EXPORT int resize_view(LpPlayer* p, unsigned width, unsigned height, int value) {
  lp_log("resize_view, %dx%d %d", int(width), int(height), value);
  if (lp_output_set_box(&p->output, width, height)) redraw(p);
  return 0;
}

LP_EXPORT int lp_set_scale_level(LpPlayer* p, float x, float y, float level) {
  lp_output_ask_zoom(&p->output, x, y, level, true);
  return 0;
}

LP_EXPORT int lp_set_canvas_scale_level(LpPlayer* p, float x, float y, float level) {
  double ratio = p->output.pixel_ratio;
  lp_output_ask_zoom(&p->output, float(x * ratio), float(y * ratio), level, false);
  return 0;
}

LP_EXPORT int lp_clear_view(LpPlayer* p) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (p->started) return kLpWrongState;
  lp_open_view(p);
  lp_output_clear(&p->output);
  lp_close_view(p);
  return 0;
}

// A screenshot's picture, whole and at its own size, where pictures are drawn
// on a 2D canvas at the box's size: from the output's copy at once, or from
// the video worker when it answers (host_whole_picture either way).
LP_EXPORT int lp_take_whole_picture(LpPlayer* p) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  if (!lp_output_wants_rgba(&p->output)) return 0;  // a WebGL canvas is saved as it is
  LpPicture whole;
  if (lp_output_whole_picture(&p->output, &whole)) {
    host_whole_picture(p, whole.placed[2], whole.placed[3], whole.plane_data[0]);
    return 1;
  }
  if (lp_decodes_in_worker(p) && p->worker) return lp_ask_worker_whole_picture(p);
  return 0;
}

// Canvas event handlers; both report the event as handled.
LP_EXPORT int lp_canvas_click(LpPlayer* p, int x, int y) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  lp_notice_click(p, x, y);
  return 1;
}

LP_EXPORT int lp_canvas_gesture(LpPlayer* p) {
  LpCoreCall call;  // notices raised meanwhile wait until it returns
  host_audio_resume(p->audio_output);
  return 1;
}
