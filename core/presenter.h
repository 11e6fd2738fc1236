// Presenting decoded pictures: which are shown (the late-picture rule against
// the audio clock), then the renderer draws them, and the notices go out (the
// picture's time; the video information on the first picture and on a size
// change). Every video path's pictures come here: the page's decoder and the
// worker's replies.
#pragma once

#include "picture.h"

struct LpPlayer;

void lp_present_picture(LpPlayer* player, const LpPicture* picture);
