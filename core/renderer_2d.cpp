#include "renderer_2d.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "buffer.h"
#include "exports.h"
#include "host.h"
#include "log.h"
#include "player.h"
#include "worker_client.h"

namespace {

// Keeps a copy of the picture's planes: the decoder reuses its own.
void keep(LpRenderer* r, const LpPicture* picture) {
  size_t sizes[3], total = 0;
  for (int i = 0; i < 3; i++) {
    sizes[i] = size_t(picture->plane_width[i]) * size_t(picture->plane_height[i]);
    total += sizes[i];
  }
  r->kept_picture.width = 0;
  if (!lp_reserve(&r->kept.data, &r->kept.capacity, total)) return;
  r->kept_picture = *picture;
  uint8_t* at = r->kept.data;
  for (int i = 0; i < 3; i++) {
    std::memcpy(at, picture->plane_data[i], sizes[i]);
    r->kept_picture.plane_data[i] = at;
    at += sizes[i];
  }
}

// Converts a YUV picture for the view and puts it on the canvas.
void convert_and_put(LpPlayer* p, const LpPicture* picture, const LpViewLayout& view) {
  LpPicture shown;
  if (lp_picture_for_view(*picture, view, &p->renderer->rgba, &shown)) lp_put_rgba_2d(p, &shown);
}

void note_picture(LpRenderer* r, const LpPicture* picture) {
  if (r->picture_width && (r->picture_width != picture->width || r->picture_height != picture->height)) {
    lp_log("Video size change:%d x %d", picture->width, picture->height);
  }
  r->picture_width = picture->width;
  r->picture_height = picture->height;
}

}  // namespace

LpRenderer* lp_create_renderer_2d(int canvas_width, int canvas_height) {
  auto* r = static_cast<LpRenderer*>(std::calloc(1, sizeof(LpRenderer)));
  if (!r) return nullptr;
  r->draws_2d = true;
  r->canvas_width = canvas_width;
  r->canvas_height = canvas_height;
  return r;
}

LpViewLayout lp_view_for_picture(LpPlayer* p) {
  LpRenderer* r = p->renderer;
  lp_take_zoom(r);
  r->scale_mode = p->scale_mode;
  return lp_renderer_view(r);
}

void lp_put_rgba_2d(LpPlayer* p, const LpPicture* picture) {
  LpRenderer* r = p->renderer;
  LpCanvasRect rect{picture->placed[0], picture->placed[1], picture->placed[2], picture->placed[3]};
  bool moved = std::memcmp(&rect, &r->placed, sizeof rect) != 0 || r->placed_canvas[0] != r->canvas_width ||
               r->placed_canvas[1] != r->canvas_height;
  r->placed = rect;
  r->placed_canvas[0] = r->canvas_width;
  r->placed_canvas[1] = r->canvas_height;
  host_canvas_put_rgba(p->canvas_id, rect.x, rect.y, rect.width, rect.height, picture->plane_data[0], moved);
}

void lp_draw_picture_2d(LpPlayer* p, const LpPicture* picture) {
  LpRenderer* r = p->renderer;
  if (p->paused) return;
  note_picture(r, picture);
  if (picture->format == AV_PIX_FMT_RGBA) {
    lp_put_rgba_2d(p, picture);
    return;
  }
  r->line_width = picture->plane_width[0];
  keep(r, picture);
  convert_and_put(p, picture, lp_view_for_picture(p));
}

void lp_redraw_2d(LpPlayer* p) {
  LpRenderer* r = p->renderer;
  if (r->kept_picture.width > 0) {
    convert_and_put(p, &r->kept_picture, lp_view_for_picture(p));
  } else if (p->worker_mode) {
    lp_worker_follow_view(p, true);
  }
}

void lp_release_2d(LpRenderer* r) {
  lp_convert_buffer_free(&r->rgba);
  lp_convert_buffer_free(&r->kept);
}

// A screenshot's picture, whole and at its own size: from the kept copy at
// once, or from the video worker when it answers.
LP_EXPORT int lp_take_whole_picture(LpPlayer* p) {
  LpRenderer* r = p->renderer;
  if (!r || !r->draws_2d) return 0;
  if (r->kept_picture.width > 0) {
    LpPicture whole;
    if (!lp_picture_for_view(r->kept_picture, lp_whole_view(r->kept_picture), &r->rgba, &whole)) return 0;
    host_whole_picture(p, whole.placed[2], whole.placed[3], whole.plane_data[0]);
    return 1;
  }
  if (p->worker_mode && p->worker) return lp_ask_worker_whole_picture(p);
  return 0;
}

// A picture decoded by the web view (its planes copied into core memory: each
// plane's offset and row length in `layout`) as RGBA of `out_width` x
// `out_height`, the picture stretched over it, with the colours of the core's
// own pictures. 0, or -1 for sizes out of range.
LP_EXPORT int lp_convert_planes(const uint8_t* planes, const int32_t* layout, int32_t format, int32_t width,
                                int32_t height, int32_t out_width, int32_t out_height, uint8_t* out) {
  if (width <= 0 || height <= 0 || out_width <= 0 || out_height <= 0) return -1;
  LpPicture picture{};
  picture.width = width;
  picture.height = height;
  picture.format = format;
  int shift_x = format == AV_PIX_FMT_YUV444P ? 0 : 1, shift_y = format == AV_PIX_FMT_YUV420P ? 1 : 0;
  for (int i = 0; i < 3; i++) {
    picture.plane_data[i] = const_cast<uint8_t*>(planes) + layout[i * 2];
    picture.plane_width[i] = layout[i * 2 + 1];
    picture.plane_height[i] = i ? (height + shift_y) >> shift_y : height;
  }
  if (picture.plane_width[0] < width || picture.plane_width[1] < (width + shift_x) >> shift_x) return -1;
  LpViewLayout view{out_width, out_height, 0, 0, {0, 0, 0}};
  lp_picture_to_view_rgba(&picture, view, kLpBt709Limited, lp_view_rect(view, picture), out);
  return 0;
}
