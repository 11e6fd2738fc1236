#include "audio_rate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kSmoothingSeconds = 2.0;
// The first seconds of a run fill the buffer and jitter most: no steering yet.
constexpr double kSettleSeconds = 4.0;
// Network jitter moves the queue by tens of milliseconds: no correction inside this band.
constexpr double kDeadBandMs = 40.0;
// Beyond the band, 400 ppm per millisecond: a device 1 % off settles 25 ms outside it.
constexpr double kPpmPerMs = 400.0;
constexpr double kMaxPpm = 30000.0;  // 3 %, reached 75 ms outside the band

}  // namespace

void lp_rate_observe(LpRateSteer* s, double queued_ms, int frames, int output_rate) {
  if (output_rate <= 0 || frames <= 0) return;
  s->played_s += double(frames) / double(output_rate);
  if (!s->measured) {
    s->queued_ms = queued_ms;
    s->measured = true;
    return;
  }
  double weight = std::min(1.0, double(frames) / (kSmoothingSeconds * double(output_rate)));
  s->queued_ms += (queued_ms - s->queued_ms) * weight;
}

int32_t lp_rate_correction(const LpRateSteer* s, int32_t target_ms) {
  if (!s->measured || s->played_s < kSettleSeconds) return 0;
  double error = s->queued_ms - double(target_ms);
  if (std::fabs(error) <= kDeadBandMs) return 0;
  double ppm = (std::fabs(error) - kDeadBandMs) * kPpmPerMs;
  ppm = std::min(ppm, kMaxPpm);
  return int32_t(error > 0 ? ppm : -ppm);
}
