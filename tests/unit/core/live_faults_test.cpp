// Faults a live source really has, through the real reader, demultiplexer,
// queues, ticks and FFmpeg decoders, on a simulated clock: the publisher
// restarting (timestamps back to 0, or hours ahead), the 32-bit timestamp
// wrap, ten seconds without audio or without video, a stall followed by its
// backlog in one burst. Each time the player shows pictures, plays sound and
// is back near the live edge within 3 s, with no error raised.
#include <gtest/gtest.h>

#include <functional>

#include "exports.h"
#include "player.h"
#include "started_player.h"
#include "test_support.h"

using lp_test::Bytes;
using lp_test::SourceTag;
using lp_test::live_source;
using lp_test::tag_bytes;

namespace {

constexpr int kBufferMs = 500;
constexpr double kStepMs = 10;

struct Window {
  int pictures = 0;
  int audio_frames = 0;
  int64_t longest_queue_ms = 0;
};

// Plays `source` in real time; `arrival(sent)` says when a tag sent at `sent`
// reaches the player. Returns what happened in [from, to) of player time.
struct LiveRun {
  StartedPlayer run{kBufferMs};
  std::vector<std::pair<double, int64_t>> pictures;  // (player time, pts)
  std::vector<std::pair<double, int>> audio;         // (player time, frames played)
  std::vector<std::pair<double, int64_t>> queues;    // (player time, longest queue)
  std::string printed;

  void play(const std::vector<SourceTag>& source, const std::function<double(double)>& arrival, double seconds) {
    testing::internal::CaptureStdout();
    lp_test::FlvBuilder header;
    run.feed(header.bytes);
    size_t next = 0;
    std::vector<float> left(480), right(480);
    size_t seen_pictures = 0;
    for (int step = 0; step * kStepMs < seconds * 1000; step++) {
      double now = step * kStepMs;
      run.step(kStepMs);
      Bytes chunk;
      while (next < source.size() && arrival(source[next].sent_ms) <= now) {
        Bytes one = tag_bytes(source[next++]);
        chunk.insert(chunk.end(), one.begin(), one.end());
      }
      if (!chunk.empty()) run.feed(chunk);
      lp_video_tick(run.player);
      audio.push_back({now, lp_audio_pull(run.player, left.data(), right.data(), 480)});
      if (step % 100 == 0) lp_stats_tick(run.player);
      auto shown = fake_host::calls("host_notice_picture");
      for (; seen_pictures < shown.size(); seen_pictures++) pictures.push_back({now, shown[seen_pictures].args[1]});
      queues.push_back({now, std::max(run.player->audio_queue.duration, run.player->video_queue.duration)});
    }
    printed = testing::internal::GetCapturedStdout();
  }

  Window between(double from_ms, double to_ms) const {
    Window w;
    for (const auto& [at, pts] : pictures) w.pictures += at >= from_ms && at < to_ms;
    for (const auto& [at, frames] : audio) w.audio_frames += at >= from_ms && at < to_ms && frames > 0 ? frames : 0;
    for (const auto& [at, longest] : queues) {
      if (at >= from_ms && at < to_ms) w.longest_queue_ms = std::max(w.longest_queue_ms, longest);
    }
    return w;
  }
};

// Pictures at 25 per second and sound at 48 kHz, at least 80 % of each, and the
// queues within the buffer time plus 400 ms.
void expect_playing(const LiveRun& live, double from_ms, double to_ms, const char* when) {
  Window w = live.between(from_ms, to_ms);
  double seconds = (to_ms - from_ms) / 1000;
  EXPECT_GE(w.pictures, int(25 * seconds * 0.8)) << when << ": pictures";
  EXPECT_GE(w.audio_frames, int(48000 * seconds * 0.8)) << when << ": audio frames";
  EXPECT_LE(w.longest_queue_ms, kBufferMs + 400) << when << ": longest queue";
}

}  // namespace

TEST(LiveFaults, TimestampFaultsRecoverWithinThreeSeconds) {
  struct Case {
    const char* name;
    std::function<uint32_t(uint32_t ts, double sent)> stamp;  // the timestamps the source sends
  };
  const double fault = 20000;  // the fault comes 20 s into the run
  auto after = [&](double sent, uint32_t before, uint32_t then) { return sent < fault ? before : then; };
  std::vector<Case> cases = {
      {"publisher restart: back to 0", [&](uint32_t ts, double sent) { return after(sent, ts, ts - uint32_t(fault)); }},
      {"publisher restart: three hours ahead",
       [&](uint32_t ts, double sent) { return after(sent, ts, ts + 3u * 3600 * 1000); }},
      {"32-bit wrap", [&](uint32_t ts, double) { return ts + (0xffffffffu - uint32_t(fault) + 1); }},
  };
  std::vector<SourceTag> source = live_source("h264_aac.flv", 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SourceTag> stamped = source;
    for (SourceTag& t : stamped) t.timestamp = c.stamp(t.timestamp, t.sent_ms);
    LiveRun live;
    live.play(stamped, [](double sent) { return sent; }, 40);
    expect_playing(live, 10000, 20000, "before");
    expect_playing(live, fault + 3000, fault + 8000, "from 3 s after");
    EXPECT_TRUE(fake_host::calls("host_notice_error").empty());
  }
}

// The publisher restarts with another encoder setting: timestamps from 0 again
// behind new sequence headers of another picture size.
TEST(LiveFaults, PublisherRestartWithOtherParameters) {
  const double fault = 20000;
  std::vector<SourceTag> source;
  for (SourceTag& t : live_source("h264_aac.flv", fault / 1000)) source.push_back(t);
  for (SourceTag t : live_source("quads_aac.flv", 20)) {
    t.sent_ms += fault;  // its headers come first, at the restart
    source.push_back(t);
  }
  LiveRun live;
  live.play(source, [](double sent) { return sent; }, 40);
  expect_playing(live, 10000, 20000, "before");
  expect_playing(live, fault + 3000, fault + 8000, "from 3 s after");
  EXPECT_NE(live.printed.find("Video size change:640 x 360"), std::string::npos);
  EXPECT_TRUE(fake_host::calls("host_notice_error").empty());
}

TEST(LiveFaults, GapsAndBurstsRecoverWithinThreeSeconds) {
  const double fault = 20000;
  std::vector<SourceTag> source = live_source("h264_aac.flv", 45);
  struct Case {
    const char* name;
    int silent_type;     // a track that sends nothing for 10 s from the fault on, or 0
    double stall_ms;     // the connection stalls this long at the fault, then delivers the backlog
  };
  for (Case c : {Case{"10 s without audio", 8, 0}, Case{"10 s without video", 9, 0}, Case{"5 s stall, then a burst", 0, 5000}}) {
    SCOPED_TRACE(c.name);
    std::vector<SourceTag> sent;
    for (const SourceTag& t : source) {
      if (t.type == c.silent_type && t.sent_ms >= fault && t.sent_ms < fault + 10000) continue;
      sent.push_back(t);
    }
    LiveRun live;
    live.play(sent, [&](double at) { return at >= fault && at < fault + c.stall_ms ? fault + c.stall_ms : at; }, 45);
    expect_playing(live, 10000, 20000, "before");
    double back = fault + (c.silent_type ? 10000 : c.stall_ms);  // when the source is whole again
    expect_playing(live, back + 3000, back + 8000, "from 3 s after");
    EXPECT_TRUE(fake_host::calls("host_notice_error").empty());
  }
}

// A relay that restarts its output sends a new file header in the same
// connection, then the stream again from timestamp 0 with its headers.
TEST(LiveFaults, ASecondFileHeaderPlaysOn) {
  const double fault = 20000;
  std::vector<SourceTag> source = live_source("h264_aac.flv", fault / 1000);
  source.push_back({0, fault, 0, {}, false});
  for (SourceTag t : live_source("h264_aac.flv", 20)) {
    t.sent_ms += fault;
    source.push_back(t);
  }
  LiveRun live;
  live.play(source, [](double sent) { return sent; }, 40);
  expect_playing(live, 10000, 20000, "before");
  expect_playing(live, fault + 3000, fault + 8000, "from 3 s after");
  expect_playing(live, fault + 8000, fault + 18000, "on");
  EXPECT_NE(live.printed.find("a new FLV header: the stream starts again"), std::string::npos);
  EXPECT_TRUE(fake_host::calls("host_notice_error").empty());
  ASSERT_FALSE(live.pictures.empty());
  EXPECT_GT(live.pictures.back().second, int64_t(fault + 15000)) << "the times follow on";
}

// Two clocks in one source: video stamped seconds away from the audio it
// comes with is re-based onto the audio clock, said once with a warning;
// then pictures and sound play and keep in step. Timestamps of both tracks
// jumping together, and small offsets, are followed as before, with no warning.
TEST(LiveFaults, VideoStampedApartFromAudioIsReBasedOntoTheAudioClock) {
  struct Case {
    const char* name;
    int64_t video_offset_ms;  // how far video is stamped from audio, from `from_ms` of the source on
    double from_ms;
    std::function<uint32_t(uint32_t ts, double sent)> both;  // what both tracks' timestamps do
    bool rebased;
  };
  const double fault = 20000;
  auto same = [](uint32_t ts, double) { return ts; };
  std::vector<Case> cases = {
      {"video 10 s ahead from the start", 10000, 0, same, true},
      {"video 10 s behind from the start", -10000, 0, same, true},
      {"video an hour ahead from the start", 3600000, 0, same, true},
      {"video 10 s ahead from 20 s on", 10000, fault, same, true},
      {"video a quarter second ahead: followed as stamped", 250, 0, same, false},
      {"both three hours ahead at 20 s", 0, 0, [&](uint32_t ts, double sent) {
         return sent < fault ? ts : ts + 3u * 3600 * 1000; }, false},
      {"both back to 0 at 20 s", 0, 0, [&](uint32_t ts, double sent) {
         return sent < fault ? ts : ts - uint32_t(fault); }, false},
      {"both across the 32-bit wrap", 0, 0, [&](uint32_t ts, double) {
         return ts + (0xffffffffu - uint32_t(fault) + 1); }, false},
  };
  std::vector<SourceTag> source = live_source("h264_aac.flv", 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SourceTag> stamped = source;
    for (SourceTag& t : stamped) {
      t.timestamp = c.both(t.timestamp, t.sent_ms);
      if (t.type == 9 && t.sent_ms >= c.from_ms) t.timestamp += uint32_t(int32_t(c.video_offset_ms));
    }
    LiveRun live;
    live.play(stamped, [](double sent) { return sent; }, 40);
    double settled = c.from_ms + 3000;
    expect_playing(live, settled, settled + 5000, "from 3 s after");
    expect_playing(live, 33000, 40000, "at the end");
    auto warnings = fake_host::calls("host_notice_warning");
    int apart = 0;
    for (const auto& w : warnings) apart += w.args[1] == kLpClocksApart;
    EXPECT_EQ(apart, c.rebased ? 1 : 0);
    EXPECT_TRUE(fake_host::calls("host_notice_error").empty());
    // In step: the last picture shown is near the sound's clock.
    ASSERT_FALSE(live.pictures.empty());
    EXPECT_NEAR(double(live.pictures.back().second), double(live.run.player->run.audio_clock_ms), 300);
  }
}
