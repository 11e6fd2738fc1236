/*
 * Keeps decoded pictures in a fixed ring, in the order they were put, and judges whether a
 * newcomer's pts fits behind them. lp_held_put does not test the order, so the two pts checks have
 * to be asked before it. Taking the first picture out records its pts as the floor, which lets the
 * order rule hold even when the ring has run empty.
 */
#include "held_pictures.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/avutil.h>
}

#include "buffer.h"
#include "worker_message.h"

namespace {

// A timestamp this far below the pictures before it is a time line that
// started again (a publisher's restart), not a stale picture.
constexpr int64_t kTimelineJumpMs = 5000;

const LpHeldPicture& at(const LpHeldPictures* h, int i) { return h->entries[(h->first + i) % kLpHeldPicturesMax]; }

// The pts a new picture must reach to keep the order.
int64_t newest_pts(const LpHeldPictures* h) { return h->count > 0 ? at(h, h->count - 1).pts : h->floor_pts; }

}  // namespace

bool lp_held_out_of_order(const LpHeldPictures* h, int64_t pts) {
  int64_t newest = newest_pts(h);
  // With the newest at 10000, a pts of 9960 is out of order, while 4000 lies 6000 ms back and
  // passes as a new time line.
  return newest != AV_NOPTS_VALUE && pts < newest && newest - pts < kTimelineJumpMs;
}

bool lp_held_new_line(const LpHeldPictures* h, int64_t pts) {
  int64_t newest = newest_pts(h);
  // The count is tested first because an empty ring's floor may be AV_NOPTS_VALUE, from which
  // nothing can sensibly be subtracted.
  return h->count > 0 && newest - pts >= kTimelineJumpMs;
}

bool lp_held_put(LpHeldPictures* h, const LpPicture* picture, const uint8_t* message, int length, int64_t now_us) {
  if (h->count == kLpHeldPicturesMax) return false;
  // The first free place wraps round: with first 16 and count 3 it is (16 + 3) % 18 = 1.
  auto& slot = const_cast<LpHeldPicture&>(at(h, h->count));  // its storage is reused
  if (message) {
    if (length <= 0 || !lp_reserve(&slot.message, &slot.room, size_t(length))) return false;
    std::memcpy(slot.message, message, size_t(length));
    slot.length = length;
  } else {
    int64_t packed = lp_pack_picture_message(*picture, &slot.message, &slot.room);
    if (packed <= 0) return false;
    slot.length = int32_t(packed);
  }
  slot.pts = picture->pts;
  slot.held_us = now_us;
  h->count++;
  h->bytes += slot.length;
  return true;
}

const LpHeldPicture* lp_held_first(const LpHeldPictures* h) { return h->count > 0 ? &at(h, 0) : nullptr; }

void lp_held_take_first(LpHeldPictures* h) {
  if (h->count == 0) return;
  const LpHeldPicture& first = at(h, 0);
  // The message stays in its slot, so a pointer from lp_held_first keeps its contents until a
  // later put reuses the place.
  h->bytes -= first.length;
  h->floor_pts = first.pts;
  h->first = (h->first + 1) % kLpHeldPicturesMax;
  h->count--;
}

int64_t lp_held_span_ms(const LpHeldPictures* h, int64_t newest_ms) {
  if (h->count == 0) return 0;
  int64_t oldest = at(h, 0).pts;
  return newest_ms > oldest ? newest_ms - oldest : 0;
}

void lp_held_drop(LpHeldPictures* h, int64_t below_pts) {
  h->first = 0;
  h->count = 0;
  h->bytes = 0;
  h->floor_pts = below_pts;
}

// The newest pts is read before the drop empties the ring.
void lp_held_drop_keeping_order(LpHeldPictures* h) { lp_held_drop(h, newest_pts(h)); }

void lp_held_release(LpHeldPictures* h) {
  lp_held_drop(h, AV_NOPTS_VALUE);
  for (LpHeldPicture& entry : h->entries) {
    std::free(entry.message);
    // Clearing pointer and room together lets the slot be filled or released again; lp_stop and
    // lp_destroy both come here.
    entry = LpHeldPicture{};
  }
}
