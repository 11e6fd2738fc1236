// Decoded pictures held until they are due: a ring of picture messages (the
// worker's reply format) in pts order, each owning its storage, which is
// kept for the next picture held in its place. The presenter decides what is
// held and when each is shown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture.h"

// Pictures held (and decoding calls out at the worker, whose pictures will
// be) at most, enough for half a second of 30 pictures a second; and their
// bytes, which decide for large pictures: a 1080p picture takes 3 MB (18 of
// them fit), a 4K one 12 MB (5 fit).
constexpr int kLpHeldPicturesMax = 18;
constexpr int64_t kLpHeldBytesMax = 56 << 20;

struct LpHeldPicture {
  uint8_t* message;
  size_t room;
  int32_t length;
  int64_t pts;      // ms, on the time line the pacing clock runs on
  int64_t held_us;  // when it came (wall clock)
};

struct LpHeldPictures {
  LpHeldPicture entries[kLpHeldPicturesMax];
  int32_t first;
  int32_t count;
  int64_t bytes;
  // No picture before this pts is taken: the last one shown, or where the
  // catch-up cut the stream (AV_NOPTS_VALUE: none yet this run).
  int64_t floor_pts;
};

// A picture of `pts` that would break the order: older than one held or
// shown, or from before a cut (a much older one is a time line that started
// again, and is not).
bool lp_held_out_of_order(const LpHeldPictures* held, int64_t pts);
// A picture of `pts` that starts a new time line: the held ones go first.
bool lp_held_new_line(const LpHeldPictures* held, int64_t pts);
// Appends a picture (its planes are copied; `message`, when given, is the
// picture already packed as a picture message of `length` bytes). The ring
// must have room. False when memory ran out.
bool lp_held_put(LpHeldPictures* held, const LpPicture* picture, const uint8_t* message, int length, int64_t now_us);
// The oldest held picture (null when none), and taking it out.
const LpHeldPicture* lp_held_first(const LpHeldPictures* held);
void lp_held_take_first(LpHeldPictures* held);
// The span of stream time held, from the oldest picture to `newest_ms` (0 when none).
int64_t lp_held_span_ms(const LpHeldPictures* held, int64_t newest_ms);
// Drops every held picture; pictures still to come from before `below_pts`
// (AV_NOPTS_VALUE: none) are out of order.
void lp_held_drop(LpHeldPictures* held, int64_t below_pts);
// Drops every held picture; those still to come must be newer than they were.
void lp_held_drop_keeping_order(LpHeldPictures* held);
// Drops them and frees their storage.
void lp_held_release(LpHeldPictures* held);
