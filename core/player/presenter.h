// Presenting pictures: the player's side of its video output. When decoded
// pictures are shown (held until due, below) and which are (the late-picture
// rule against the audio clock), then the output draws them and the notices
// go out (the picture's time; the video information on the first picture and
// on a size change). Every video path's
// pictures come here: the page's decoder and the worker's replies. The
// presenter also opens and closes the output for a run.
#pragma once

#include <cstdint>

#include "picture.h"

struct LpPlayer;

void lp_present_picture(LpPlayer* player, const LpPicture* picture);

// With a buffer time, packets go to the core's decoders (the page's or the
// worker's) up to the buffer time before their pictures are due, so a picture
// slow to decode (a large key picture) is ready in time while the ones before
// it are shown. Each decoded picture is then held (held_pictures.h) until the
// clock that paces video reaches its pts, and presented as a picture decoded
// on time is. Without a buffer time nothing is held.
bool lp_holds_pictures(const LpPlayer* player);
// Whether a packet may go to a decoder ahead of its time: room for its picture.
bool lp_held_room(const LpPlayer* player);
// A decoded picture from either decoder (`message`: the worker's reply, of
// `length` bytes, or null): shown now, or held and shown when due.
void lp_picture_decoded(LpPlayer* player, const LpPicture* picture, const uint8_t* message, int length);
// Presents the held pictures due at `clock_ms` (the pacing clock), oldest
// first; with `all`, every one.
void lp_show_due_pictures(LpPlayer* player, int64_t clock_ms, int64_t now_us, bool all = false);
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
