// The video renderer: YUV planes drawn with a WebGL shader into the bound
// canvas, with scale modes, rotation, zoom about a point and clearing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"
#include "picture_layout.h"
#include "picture_rgba.h"

struct LpPlayer;

struct LpRenderer {
  int32_t canvas_width;
  int32_t canvas_height;
  int32_t picture_width;
  int32_t picture_height;
  int32_t scale_mode;
  int32_t rotation;
  float zoom_s;  // the zoom asked for: centre as fractions of the picture, and level
  float zoom_t;
  float zoom_level;
  bool zoom_pending;     // asked for, shown from the next picture on
  float shown_zoom[3];   // s, t, level of the zoom on screen; level 0 = none
  int32_t line_width;    // Y row length of the last picture; wider than the picture = padding
  uint32_t textures[3];
  uint32_t program;
  int32_t texture_width;
  int32_t texture_height;
  int32_t plane_storage[3][2];  // width, height each texture's storage was given; 0 = none yet
  int32_t position_location;
  int32_t texture_coord_location;
  uint32_t vertex_buffer;
  float vertices[16];  // BL, BR, TL, TR as (x, y, s, t), as last uploaded
  bool webgl2;  // R8/RED textures; LUMINANCE on a WebGL 1 context
  // Drawing RGBA on a 2D canvas instead (renderer_2d.h); no GL state then.
  bool draws_2d;
  LpCanvasRect placed;      // where the last RGBA picture went; bars are cleared when it moves
  int32_t placed_canvas[2]; // the canvas size it went on (a resize clears the canvas)
  LpConvertBuffer rgba;     // the conversion's output
  LpConvertBuffer kept;     // a copy of the last picture's planes, for a redraw and a screenshot
  LpPicture kept_picture;   // width 0 = none kept
  LpViewLayout sent_view;   // the view the video worker converts for (canvas_width 0 = none sent)
};

// Draws one picture with the current scale mode, rotation and zoom (nothing
// while paused). The player has a renderer.
void lp_draw_picture(LpPlayer* player, const LpPicture* picture);
// Sets the renderer up on the player's canvas: context, shader program, quad, samplers.
void lp_init_gl(LpPlayer* player);
// Sets the renderer up at start, while the stream's first bytes are on their
// way, for a run the core will likely decode itself.
void lp_init_gl_early(LpPlayer* player);
// The renderer for a video decoder about to be opened: the one set up at
// start, once, or a new one.
void lp_init_gl_for_decoder(LpPlayer* player);
// Lays the picture out on a canvas of this size at this rotation: the quad
// (scale mode, padding cut, zoom on screen) and the viewport.
void lp_layout_view(LpRenderer* renderer, int canvas_width, int canvas_height, int rotation);
// Draws the last picture again (after a resize); nothing before the first one.
void lp_redraw_picture(LpPlayer* player);
int lp_set_zoom(LpRenderer* renderer, float x, float y, float level, bool picture_coordinates);
uint32_t lp_compile_shader(uint32_t type, const char* source);
void lp_check_gl_error(const char* step);
void initialize_texture(uint32_t unit, uint32_t texture);
// Makes the three plane textures anew when the picture size changes.
void lp_setup_textures(LpRenderer* renderer, int width, int height);
void lp_release_renderer(LpRenderer* renderer);
// Releases the player's renderer and GL context (stop, a new view, clearing).
void lp_release_view(LpPlayer* player);
// Puts a zoom asked for on screen (from the next picture on); true when there was one.
bool lp_take_zoom(LpRenderer* renderer);
// The layout the renderer draws with: its canvas, scale mode, rotation and the zoom on screen.
LpViewLayout lp_renderer_view(const LpRenderer* renderer);
