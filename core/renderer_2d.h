// Drawing pictures as RGBA pixels on a 2D canvas: the renderer's way where
// WebGL would be drawn in software. Each picture is converted at the size its
// box shows it (the layout the WebGL quad would have), and the host puts the
// pixels on the canvas. Pictures decoded in the video worker arrive converted.
#pragma once

#include "picture.h"
#include "renderer.h"

struct LpPlayer;

LpRenderer* lp_create_renderer_2d(int canvas_width, int canvas_height);
void lp_draw_picture_2d(LpPlayer* player, const LpPicture* picture);
// The last picture again for the present layout: from the kept copy, or
// converted anew by the video worker, which keeps its own.
void lp_redraw_2d(LpPlayer* player);
// Puts an RGBA picture (already laid out) on the canvas; black bars around it
// when it moved or the canvas changed.
void lp_put_rgba_2d(LpPlayer* player, const LpPicture* picture);
void lp_release_2d(LpRenderer* renderer);
// The view the renderer lays pictures out for now, taking a zoom asked for.
LpViewLayout lp_view_for_picture(LpPlayer* player);
