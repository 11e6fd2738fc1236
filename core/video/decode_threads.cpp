#include "decode_threads.h"

#include <algorithm>

#include "host.h"

namespace {

constexpr double kSaturated = 0.8;   // one thread's share of the interval that turns threads on
constexpr double kEasy = 0.5;        // the share, as one thread would need it, that turns them off
constexpr int kJudgedAfter = 25;     // pictures after an opening before the cost is judged
constexpr double kAveraging = 1.0 / 8;

void average(double* into, double value) { *into = *into == 0 ? value : *into + (value - *into) * kAveraging; }

}  // namespace

int lp_decoder_threads_available() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  return 1;  // this build has no threads
#else
  return std::clamp(host_hardware_threads(), 1, kLpMaxDecoderThreads);
#endif
}

void lp_threads_opened(LpDecodeThreads* t, int threads, int granted) {
  t->threads = threads > 1 ? threads : 1;
  t->wanted = t->threads;
  lp_threads_grant(t, granted);
  t->judged = 0;
  t->cost_ms = 0;
}

void lp_threads_grant(LpDecodeThreads* t, int granted) {
  int machine = lp_decoder_threads_available();
  t->available = granted > 0 ? std::min(granted, machine) : machine;
  if (t->wanted > t->available) t->wanted = t->available;
}

void lp_threads_note_packet(LpDecodeThreads* t, int64_t dts) {
  int64_t step = dts - t->last_dts;
  if (t->last_dts && step > 0 && step < 1000) average(&t->interval_ms, double(step));
  t->last_dts = dts;
}

void lp_threads_note_cost(LpDecodeThreads* t, double cost_ms) {
  if (t->threads == 1 && cost_ms > 0) average(&t->cost_ms, cost_ms);
}

void lp_threads_note_picture(LpDecodeThreads* t, int width, int height) {
  t->pixels = int64_t(width) * height;
  if (++t->judged < kJudgedAfter || t->interval_ms <= 0 || t->pixels <= 0) return;
  if (t->threads == 1) {
    if (t->available > 1 && t->cost_ms >= kSaturated * t->interval_ms) {
      t->wanted = t->available;
      t->cost_per_pixel = t->cost_ms * 1e6 / double(t->pixels);
    }
    return;
  }
  // With threads on, one thread's cost is no longer seen: it is judged from
  // the cost per pixel measured before they came on.
  double one_thread_ms = t->cost_per_pixel * double(t->pixels) / 1e6;
  if (one_thread_ms < kEasy * t->interval_ms) t->wanted = 1;
}

bool lp_threads_reopen_now(const LpDecodeThreads* t, bool key) { return key && t->wanted != t->threads; }
