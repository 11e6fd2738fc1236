// How many threads a video decoder uses: one while one keeps up, so no delay
// is added (frame threads hold pictures back by one picture per extra
// thread); frame threads for every core, up to a cap, once one thread's
// decoding time stays above 80 % of the picture interval. Back to one when
// the stream gets easy again: its pictures have so many fewer pixels, or come
// so much further apart, that one thread would need under half the interval
// (judged from the cost per pixel measured before threads came on).
// The decision is made where pictures are decoded (the page's thread or the
// video worker); the decoder is reopened with it at the next key picture.
#pragma once

#include <cstdint>

// The most threads one decoder is given, whatever the machine has.
constexpr int kLpMaxDecoderThreads = 4;

struct LpDecodeThreads {
  int32_t threads;        // frame threads of the open decoder (1 = none)
  int32_t available;      // threads a decoder may have here: the machine's, or what it was granted
  int32_t wanted;         // what the decoder is to be reopened with at the next key picture
  double cost_ms;         // one thread's decoding time per picture, averaged (while threads == 1)
  double interval_ms;     // the stream's picture interval, averaged
  int32_t judged;         // pictures noted since the decoder opened; the first are not judged
  int64_t last_dts;
  int64_t pixels;         // of the last picture
  double cost_per_pixel;  // one thread's, when threads came on (nanoseconds)
};

// Threads a decoder may have here: 1 in a build without threads, else the
// machine's cores (as the host counts them) up to kLpMaxDecoderThreads.
int lp_decoder_threads_available();
// A decoder opened (or reopened) with `threads`; reads what is available, up
// to `granted` when that is not 0.
void lp_threads_opened(LpDecodeThreads* t, int threads, int granted);
// The threads the decoder may have from now on (0: as many as available). A
// decoder above the grant goes down to it at its next key picture.
void lp_threads_grant(LpDecodeThreads* t, int granted);
// One packet sent to the decoder: its dts gives the picture interval.
void lp_threads_note_packet(LpDecodeThreads* t, int64_t dts);
// One picture decoded, of this size: judged against the costs noted so far.
void lp_threads_note_picture(LpDecodeThreads* t, int width, int height);
// Whether one thread's decoding time is worth measuring: threads could come on.
inline bool lp_threads_measured(const LpDecodeThreads* t) { return t->threads == 1 && t->available > 1; }
// What decoding a picture took on one thread (ignored while threads decode).
void lp_threads_note_cost(LpDecodeThreads* t, double cost_ms);
// Whether the decoder is to be reopened now: a key picture is next, and the
// wanted thread count differs from the open decoder's.
bool lp_threads_reopen_now(const LpDecodeThreads* t, bool key);
