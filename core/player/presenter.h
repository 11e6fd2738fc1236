// Presenting pictures: the player's side of its video output. Which decoded
// pictures are shown (the late-picture rule against the audio clock), then
// the output draws them and the notices go out (the picture's time; the video
// information on the first picture and on a size change). Every video path's
// pictures come here: the page's decoder and the worker's replies. The
// presenter also opens and closes the output for a run.
#pragma once

#include "picture.h"

struct LpPlayer;

void lp_present_picture(LpPlayer* player, const LpPicture* picture);
// A picture the worker converted again for a new view: shown, with no notices
// (it is not a new picture).
void lp_present_again(LpPlayer* player, const LpPicture* picture);

// Opens the output on the player's canvas (closing any open one).
void lp_open_view(LpPlayer* player);
// Opens it at start, while the stream's first bytes are on their way, for a
// run the core will likely decode itself.
void lp_open_view_early(LpPlayer* player);
// The output for a video decoder about to be opened: the one opened at
// start, once, or a new one.
void lp_open_view_for_decoder(LpPlayer* player);
// Closes the output (stop, a new view, clearing).
void lp_close_view(LpPlayer* player);
