// Audio: samples pulled from the core against FFmpeg's decode-and-resample of
// the same file, and the pull's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "clock.h"
#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "player.h"
#include "test_support.h"
#include "video_clock.h"

using lp_test::Bytes;

namespace {

struct AudioRun {
  LpPlayer* player;
  // Core output is captured only when a test reads it (`capture`), since the
  // test framework reports failures on the same stream.
  explicit AudioRun(int buffer_time_ms, int sample_rate = 48000, bool capture = false) : done_(!capture) {
    fake_host::reset();
    fake_gl::reset();
    fake_host::state().audio_sample_rate = sample_rate;
    player = lp_create();
    lp_set_buffer_time(player, buffer_time_ms);
    if (capture) testing::internal::CaptureStdout();
    lp_start(player, "http://127.0.0.1/live.flv", 0);
  }
  ~AudioRun() {
    lp_stop(player);
    lp_destroy(player, 0);
    output();
  }
  std::string output() {
    if (!done_) {
      done_ = true;
      printed_ = testing::internal::GetCapturedStdout();
    }
    return printed_;
  }
  void feed(const std::string& fixture) {
    Bytes bytes = lp_test::read_file(lp_test::fixture_path(fixture));
    lp_on_data(player, 2, bytes.data(), int(bytes.size()));
  }
  // Pulls `chunk` frames at a time until the pull gives nothing; interleaved L/R.
  std::vector<float> pull_all(int chunk = 1024) {
    std::vector<float> left(static_cast<size_t>(chunk)), right(static_cast<size_t>(chunk)), out;
    for (;;) {
      int n = lp_audio_pull(player, left.data(), right.data(), chunk);
      if (n <= 0) break;
      for (int i = 0; i < n; i++) {
        out.push_back(left[size_t(i)]);
        out.push_back(right[size_t(i)]);
      }
    }
    return out;
  }
  bool done_;
  std::string printed_;
};

std::vector<float> ffmpeg_samples(const std::string& fixture, int rate) {
  std::string wav = lp_test::temp_path("audio.wav");
  lp_test::run(std::string(LP_FFMPEG_BIN) + "/ffmpeg -v error -y -i " + lp_test::fixture_path(fixture) +
               " -map 0:a -ac 2 -ar " + std::to_string(rate) + " -c:a pcm_f32le -f wav " + wav);
  Bytes bytes = lp_test::read_file(wav);
  size_t data = 12;  // after RIFF....WAVE: walk the chunks to "data"
  while (data + 8 <= bytes.size() && std::memcmp(&bytes[data], "data", 4) != 0) {
    data += 8 + (bytes[data + 4] | bytes[data + 5] << 8 | bytes[data + 6] << 16 | size_t(bytes[data + 7]) << 24);
  }
  std::vector<float> samples(data + 8 <= bytes.size() ? (bytes.size() - data - 8) / 4 : 0);
  std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 4);
  return samples;
}

}  // namespace

TEST(Audio, PulledSamplesMatchFfmpegDecodeAndResample) {
  struct Case {
    const char* fixture;
    int rate;
    const char* decoder;
    int source_rate, channels;
  };
  for (Case c : {Case{"h264_aac.flv", 48000, "aac", 44100, 2}, Case{"h264_alaw.flv", 48000, "pcm_alaw", 8000, 1},
                 Case{"h264_mulaw.flv", 44100, "pcm_mulaw", 8000, 1}, Case{"aac_only.flv", 44100, "aac", 44100, 2}}) {
    SCOPED_TRACE(c.fixture);
    std::vector<float> expected = ffmpeg_samples(c.fixture, c.rate);
    AudioRun run(0, c.rate);
    run.feed(c.fixture);
    std::vector<float> ours = run.pull_all();
    run.output();
    ASSERT_GT(ours.size(), expected.size() * 8 / 10) << "most of the stream comes out";
    ASSERT_LE(ours.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, double(std::fabs(ours[i] - expected[i])));
    EXPECT_LT(worst, 1e-4);
    auto info = fake_host::calls("host_notice_audio_info");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].args[1], c.source_rate);
    EXPECT_EQ(info[0].args[2], c.channels);
    EXPECT_EQ(info[0].text, c.decoder);
  }
}

TEST(Audio, PullRules) {
  AudioRun run(500);
  std::vector<float> l(4096), r(4096);
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 1024), 0) << "nothing before the buffer is full";
  run.feed("h264_aac.flv");
  EXPECT_EQ(run.player->run.buffer_state, 2);
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), -1), AVERROR(EINVAL));
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 0), 0);
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 4096), 4096);
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 4096), 4096);
  EXPECT_EQ(run.player->run.audio_clock_ms, 85) << "the time of the first sample of the second pull (4096 at 48 kHz)";

  // A live stream paused: samples are consumed and discarded.
  lp_set_pause(run.player, 1);
  int64_t clock = run.player->run.audio_clock_ms;
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 4096), 0);
  EXPECT_GT(run.player->run.audio_clock_ms, clock);
  // An on-demand stream paused: nothing is taken.
  run.player->run.on_demand = 1;
  clock = run.player->run.audio_clock_ms;
  int queued = run.player->audio_queue.packet_count;
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 4096), 0);
  EXPECT_EQ(run.player->audio_queue.packet_count, queued);
  EXPECT_EQ(run.player->run.audio_clock_ms, clock);
  lp_set_pause(run.player, 0);
  run.player->run.on_demand = 0;

  // The queue running dry in the middle of a request keeps what the FIFO holds.
  while (lp_audio_pull(run.player, l.data(), r.data(), 1024) > 0) {
  }
  EXPECT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 1024), 0);
}

// The clock that video follows is where the output is: pulled as a device
// takes samples (2048 at a time, at 48 kHz), it stays within one pull of the
// samples handed out and moves on steadily. G.711 from a camera comes in
// packets of 128 ms; a clock set to the start of each packet as it was
// decoded ran ahead and jumped back and forth by up to a packet.
TEST(Audio, TheClockFollowsTheSamplesHandedOutWhateverThePacketSize) {
  for (const char* fixture : {"h264_alaw.flv", "h264_aac.flv"}) {
    SCOPED_TRACE(fixture);
    AudioRun run(500);
    run.feed(fixture);
    ASSERT_EQ(run.player->run.buffer_state, 2);
    std::vector<float> l(2048), r(2048);
    const double pull_ms = 2048 * 1000.0 / 48000;
    double handed_ms = 0;  // how much the output has taken
    double worst = 0, worst_step = 0;
    int64_t first_sample = 0, last = 0;
    bool had_clock = false;
    for (int tick = 0; tick < 150; tick++) {  // 1.5 s of the 2 s fixtures, in steps of 10 ms
      while (handed_ms <= tick * 10.0) {
        ASSERT_EQ(lp_audio_pull(run.player, l.data(), r.data(), 2048), 2048);
        if (handed_ms == 0) first_sample = run.player->run.audio_clock_ms;
        handed_ms += pull_ms;
      }
      int64_t clock = lp_video_clock_ms(run.player, lp_now_us());
      bool has_clock = run.player->run.audio_clock_ms > 0;  // 0: the first sample's time, no clock yet
      if (has_clock) worst = std::max(worst, std::fabs(double(clock - first_sample) - tick * 10.0));
      if (has_clock && had_clock) worst_step = std::max(worst_step, std::fabs(double(clock - last) - 10));
      last = clock;
      had_clock = has_clock;
      fake_host::state().clock_ms += 10;
    }
    EXPECT_LE(worst, 11) << "the clock against the time since the first sample went out";
    EXPECT_LE(worst_step, 11) << "10 ms later the clock is 10 ms on";
  }
}

TEST(Audio, SuspendedOutputQueuesNothingButOpensTheDecoder) {
  AudioRun run(0);
  fake_host::state().audio_state = 0;
  run.feed("h264_aac.flv");
  EXPECT_NE(run.player->audio_decoder, nullptr);
  EXPECT_GE(run.player->run.audio_stream_index, 0);
  EXPECT_EQ(run.player->audio_queue.packet_count, 0);
  EXPECT_GT(run.player->video_queue.packet_count, 0);
}

TEST(Audio, VolumeStateAndResumeGoToTheHost) {
  AudioRun run(0);
  fake_host::state().audio_state = 3;
  EXPECT_EQ(lp_set_volume(run.player, 0.25f), 0);
  EXPECT_EQ(lp_audio_state(run.player), 3);
  EXPECT_EQ(lp_audio_resume(run.player), 1);
  EXPECT_EQ(fake_host::calls("host_audio_set_volume").at(0).args[1], 250);
  EXPECT_EQ(fake_host::calls("host_audio_resume").size(), 1u);
}

// A change of sample rate and layout within a run (AAC 44.1 kHz stereo, then
// 22.05 kHz mono) gets a new resampler: the output keeps the output rate, so
// two seconds of stream give about two seconds of samples.
TEST(Audio, FormatChangeWithinARunRecreatesTheResampler) {
  AudioRun run(0, 48000, true);
  run.feed("aac_rate_change.flv");
  std::vector<float> samples = run.pull_all(480);
  std::string printed = run.output();
  double seconds = double(samples.size()) / 2 / 48000;
  EXPECT_NEAR(seconds, 2.0, 0.15);
  EXPECT_EQ(fake_host::calls("host_notice_audio_info").size(), 1u) << "announced once per run";
  EXPECT_NE(printed.find("sr=44100"), std::string::npos);
  EXPECT_NE(printed.find("sr=22050"), std::string::npos);
}

// AAC whose frames carry their ADTS header inside the FLV packet (FFmpeg's
// ADTS muxer wrote them) plays exactly as the same frames without it.
TEST(Audio, FramesWithTheirOwnAdtsHeaderPlayAsRawFrames) {
  std::vector<std::vector<float>> played;
  for (const char* fixture : {"quads_aac.flv", "quads_adts.flv"}) {
    SCOPED_TRACE(fixture);
    AudioRun run(0, 48000);
    run.feed(fixture);
    played.push_back(run.pull_all());
    auto info = fake_host::calls("host_notice_audio_info");
    ASSERT_EQ(info.size(), 1u) << "audioInfo";
    EXPECT_EQ(info[0].args[1], 44100);
    EXPECT_EQ(info[0].args[2], 2);
    EXPECT_EQ(info[0].text, "aac");
  }
  ASSERT_GT(played[0].size(), 44100u * 2 * 3) << "most of the 4 s tone";
  EXPECT_TRUE(played[1] == played[0]) << played[1].size() << " samples against " << played[0].size();
}
