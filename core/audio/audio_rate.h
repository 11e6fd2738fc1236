// Keeping the queued audio near the buffer time. The output device's clock and
// the sender's never run at quite the same rate, so over hours the queue (and
// the latency with it) would creep up or drain away. Playback is instead sped
// up or slowed down by a fraction of a percent, through the resampler, while
// the smoothed queue strays from its target; the catch-up cuts stay as the
// safety net.
#pragma once

#include <cstdint>

struct LpRateSteer {
  double queued_ms;     // the audio queue's length, smoothed over about two seconds
  double played_s;      // output played since the run began
  bool measured;        // queued_ms holds a measurement
};

// Takes one look at the queue (`queued_ms`) at a pull of `frames` output samples.
void lp_rate_observe(LpRateSteer* steer, double queued_ms, int frames, int output_rate);
// The correction for a target queue length, in parts per million of playback
// speed: positive plays faster (the queue drains), negative slower.
int32_t lp_rate_correction(const LpRateSteer* steer, int32_t target_ms);
