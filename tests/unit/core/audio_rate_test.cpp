// Steering the playback speed so the audio queue stays near the buffer time
// when the output device's clock is off: the rule over a simulated hour, and a
// real player (FFmpeg decoding and resampling) over simulated minutes.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_rate.h"
#include "exports.h"
#include "player.h"
#include "started_player.h"
#include "test_support.h"

namespace {

constexpr int kOutputRate = 48000;
constexpr int kPullFrames = 480;                     // 10 ms of output per device callback
constexpr double kFrameMs = 1024.0 * 1000 / 44100;  // one AAC frame of the sender

struct Range {
  double low = 1e9, high = -1e9;
  void add(double v) { low = std::min(low, v), high = std::max(high, v); }
};

}  // namespace

// A sender on its own clock and a device whose clock runs `skew` off: the queue
// (in ms of sender audio) stays within 100 ms of the buffer time for an hour,
// where unsteered it would run away by 3.6 s (0.1 %) or 36 s (1 %).
TEST(AudioRate, QueueStaysNearTheBufferTimeForAnHour) {
  struct Case {
    double skew;  // device clock: +0.01 = its second lasts 1 % longer (it plays slower)
    int buffer_ms;
  };
  for (Case c : {Case{+0.001, 500}, Case{-0.001, 500}, Case{+0.01, 500}, Case{-0.01, 500}, Case{+0.001, 0},
                 Case{+0.01, 0}}) {
    SCOPED_TRACE(testing::Message() << "device off by " << c.skew * 100 << " %, buffer " << c.buffer_ms);
    LpRateSteer steer{};
    double queued = c.buffer_ms;  // ms of sender audio waiting
    double sent = 0, now = 0;
    Range after_settling;
    const double callback_ms = 10.0 * (1 + c.skew);
    for (int i = 0; now < 3600e3; i++) {
      now += callback_ms;
      while (sent + kFrameMs <= now) sent += kFrameMs, queued += kFrameMs;
      lp_rate_observe(&steer, queued, kPullFrames, kOutputRate);
      double speed = 1 + lp_rate_correction(&steer, c.buffer_ms) / 1e6;
      queued = std::max(0.0, queued - 10.0 * speed);  // a dry queue plays silence
      if (now > 120e3) after_settling.add(queued);
    }
    EXPECT_LE(after_settling.high, c.buffer_ms + 100);
    if (c.buffer_ms > 0) EXPECT_GE(after_settling.low, c.buffer_ms - 100);
  }
}

TEST(AudioRate, NoCorrectionInsideTheBandOrBeforeTheRunSettles) {
  LpRateSteer steer{};
  lp_rate_observe(&steer, 900, kPullFrames, kOutputRate);
  EXPECT_EQ(lp_rate_correction(&steer, 500), 0) << "a run's first seconds are left alone";
  auto settle_at = [&](double queued) {
    for (int i = 0; i < 3000; i++) lp_rate_observe(&steer, queued, kPullFrames, kOutputRate);  // 30 s
  };
  settle_at(530);
  EXPECT_EQ(lp_rate_correction(&steer, 500), 0) << "30 ms of jitter is no drift";
  settle_at(560);
  EXPECT_NEAR(lp_rate_correction(&steer, 500), 8000, 50) << "20 ms past the band: 0.8 % faster";
  settle_at(440);
  EXPECT_NEAR(lp_rate_correction(&steer, 500), -8000, 50);
  settle_at(5000);
  EXPECT_EQ(lp_rate_correction(&steer, 500), 30000) << "never beyond 3 %";
}

// A real player fed AAC at the sender's pace and pulled by a device 1 % slow or
// fast: its audio queue stays near the buffer time.
TEST(AudioRate, PlayerKeepsItsAudioQueueNearTheBufferTime) {
  std::vector<lp_test::Packet> stream = lp_test::demux_fixture("aac_only.flv");
  std::vector<lp_test::Packet> frames;
  lp_test::Packet config{};
  for (const auto& p : stream) {
    if (p.id == LP_ID_AAC_CONFIG) config = p;
    if (p.id == LP_ID_AAC) frames.push_back(p);
  }
  ASSERT_FALSE(frames.empty());
  for (double skew : {+0.01, -0.01}) {
    SCOPED_TRACE(testing::Message() << "device off by " << skew * 100 << " %");
    StartedPlayer run(500);
    run.packet(LP_ID_AAC_CONFIG, config.data);
    std::vector<float> left(kPullFrames), right(kPullFrames);
    double sent = 0, now = 0;
    int64_t n = 0;
    Range after_settling;
    while (now < 600e3) {  // ten minutes
      now += 10.0 * (1 + skew);
      run.step(10.0 * (1 + skew));
      while (sent + kFrameMs <= now) {
        const lp_test::Packet& f = frames[size_t(n % int64_t(frames.size()))];
        run.packet(LP_ID_AAC, f.data, int32_t(n * kFrameMs));
        sent += kFrameMs, n++;
      }
      lp_video_tick(run.player);
      lp_audio_pull(run.player, left.data(), right.data(), kPullFrames);
      if (now > 120e3) after_settling.add(double(run.player->audio_queue.duration));
    }
    EXPECT_LE(after_settling.high, 500 + 100);
    EXPECT_GE(after_settling.low, 500 - 100);
  }
}
