// The video output: the one owner of the view a player draws into (the
// canvas, its drawing buffer in device pixels, the pixel ratio, the scale
// mode, rotation and zoom) and of the driver that draws there: WebGL, or RGBA
// pixels on a 2D canvas where WebGL would be drawn in software. `serial`
// changes with every change of what pictures are laid out for, so whatever
// converts pictures elsewhere (the video worker) knows when to be told.
//
// A driver is opened for a run (or for clearing) and closed after it; the
// view itself lasts as long as the player. A newly opened driver starts
// unturned and unzoomed.
#pragma once

#include <cstdint>

#include "picture.h"
#include "picture_layout.h"

struct LpPlayer;
struct LpOutputDriver;

struct LpZoomAsked {
  float s, t, level;  // centre as fractions of the picture, and level
  bool pending;       // shown from the next picture on
};

struct LpOutput {
  // ---- the view: kept for the player's life --------------------------------
  char* canvas_id;      // owned copy; null = no view
  double pixel_ratio;   // device pixels per CSS pixel
  int32_t scale_mode;   // asked for; laid out from the next picture on
  LpViewLayout layout;  // what pictures are laid out for now (canvas size, scale mode, rotation, zoom)
  uint32_t serial;      // changes with `layout`
  LpZoomAsked zoom_asked;
  LpPlayer* owner;      // named in the host's canvas calls

  // ---- the last picture's shape ---------------------------------------------
  int32_t picture_width;
  int32_t picture_height;
  int32_t line_width;  // Y row length as stored; wider than the picture = padding

  // ---- the driver of the open output ---------------------------------------
  const LpOutputDriver* driver;  // null: nothing to draw on
  void* driver_state;
};

// Binds the view to a canvas (the caller has checked the id) and reads its
// size and the pixel ratio; any open driver is closed first.
void lp_output_bind(LpOutput* out, const char* canvas_id);
// Opens a driver on the bound canvas: the host says which way pictures are
// drawn. Nothing is opened without a canvas or a WebGL context.
void lp_output_open(LpOutput* out);
void lp_output_close(LpOutput* out);
bool lp_output_is_open(const LpOutput* out);
// Sizes the drawing buffer to the canvas's laid-out size in device pixels (the
// ratio read afresh) at `rotation`, the screen turned by `orientation`; true
// when the layout changed (the caller draws the last picture again).
bool lp_output_follow_box(LpOutput* out, int rotation, int orientation);
// Gives the canvas a CSS size and the drawing buffer to match; true when bound.
bool lp_output_set_box(LpOutput* out, unsigned css_width, unsigned css_height);
// The drawing buffer resized (device pixels) or the picture turned: laid out
// again at once.
void lp_output_resize(LpOutput* out, int canvas_width, int canvas_height, int rotation);
// A zoom about a point, shown from the next picture on: x, y as fractions of
// the picture (both below 1), else in picture or canvas pixels.
void lp_output_ask_zoom(LpOutput* out, float x, float y, float level, bool picture_coordinates);
// The layout the next picture is drawn with: a zoom or scale mode asked for
// is taken into it here (changing the serial).
const LpViewLayout& lp_output_take_layout(LpOutput* out);
// Whether pictures reach this output as RGBA for the view (the 2D canvas).
bool lp_output_wants_rgba(const LpOutput* out);

// Draws a picture: YUV planes, or an RGBA picture already laid out for the view.
void lp_output_draw(LpOutput* out, const LpPicture* picture);
// Draws the last picture again for the present layout; false when the output
// kept none to draw (nothing shown yet, or pictures converted elsewhere).
bool lp_output_redraw(LpOutput* out);
// The last picture, whole at its own size, as RGBA in `whole` (valid until
// the next call); false when the output kept none.
bool lp_output_whole_picture(LpOutput* out, LpPicture* whole);
// Makes the canvas black.
void lp_output_clear(LpOutput* out);
// Frees what the view holds (the player is destroyed).
void lp_output_release(LpOutput* out);
