// Buffering, pacing, catch-up and statistics: the NetStream
// lines and notices, the queues' spans, the video tick and the stats notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "packet_queue.h"
#include "player.h"
#include "started_player.h"
#include "test_support.h"

using lp_test::Bytes;
using lp_test::FlvBuilder;

namespace {

using Stream = StartedPlayer;

// The notices of buffering in the order they came.
std::vector<std::string> buffer_notices() {
  std::vector<std::string> out;
  for (const std::string& op : fake_host::ops()) {
    if (op.find("host_notice_buffer") == 0) out.push_back(op);
  }
  return out;
}

Bytes g711_tag() { return Bytes{0x72, 0xd5, 0xd5, 0xd5}; }

// Playback begins; 3.1 s later (past the catch-up interval) one more packet
// arrives, which makes the player check its backlog. `before_check` runs
// between the two.
void reach_catch_up_check(Stream& run, const std::function<void()>& before_check = {}) {
  std::vector<float> l(2048), r(2048);
  lp_audio_pull(run.player, l.data(), r.data(), 2048);  // playback has begun
  if (before_check) before_check();
  run.step(3100);
  FlvBuilder late;
  late.bytes.clear();
  late.tag(8, 2100, {0x2f, 1, 2, 3});  // any packet triggers the check, even a dropped MP3 one
  run.feed(late.bytes);
}

// An FLV stream with its script tags (the metadata) taken out, as live
// sources that send none.
Bytes without_script_tags(const Bytes& stream) {
  Bytes out(stream.begin(), stream.begin() + 13);
  for (size_t at = 13; at + 11 <= stream.size();) {
    size_t size = (size_t(stream[at + 1]) << 16) | (size_t(stream[at + 2]) << 8) | stream[at + 3];
    size_t end = std::min(stream.size(), at + 11 + size + 4);
    if (stream[at] != 18) out.insert(out.end(), stream.begin() + long(at), stream.begin() + long(end));
    at = end;
  }
  return out;
}

}  // namespace

TEST(PacketQueue, SpanAndKeysFollowPutsAndGets) {
  LpPacketQueue q;
  ASSERT_TRUE(lp_queue_init(&q));
  lp_queue_reset(&q);
  for (int64_t dts : {0, 40, 80}) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, 10);
    p->dts = dts;
    p->flags = dts == 40 ? AV_PKT_FLAG_KEY : 0;
    lp_queue_put(&q, p);
    av_packet_free(&p);
  }
  EXPECT_EQ(q.duration, 80);
  EXPECT_EQ(q.byte_total, 3 * 18);
  EXPECT_EQ(q.key_count, 1);
  AVPacket* out = av_packet_alloc();
  std::vector<int64_t> spans;
  while (lp_queue_get(&q, out) == 1) {
    spans.push_back(q.duration);
    av_packet_unref(out);
  }
  EXPECT_EQ(spans, (std::vector<int64_t>{80, 40, 0}));
  EXPECT_EQ(q.key_count, 0);
  lp_queue_abort(&q);
  EXPECT_EQ(lp_queue_get(&q, out), -1);
  av_packet_free(&out);
  lp_queue_destroy(&q);
}

TEST(Timing, BufferLinesAndNoticesComeAtTheNamedPackets) {
  testing::internal::CaptureStdout();
  std::string printed;
  int state_before_full, state_at_full;
  {
    Stream run(500);
    FlvBuilder flv;
    for (uint32_t ts = 0; ts <= 500; ts += 20) flv.tag(8, ts, g711_tag());
    run.feed(flv.bytes);
    state_before_full = run.player->run.buffer_state;  // queue spans 0..480 when 500 arrived: not yet
    FlvBuilder more;
    more.bytes.clear();
    more.tag(8, 520, g711_tag());
    run.feed(more.bytes);
    state_at_full = run.player->run.buffer_state;
    lp_video_tick(run.player);
  }
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(state_before_full, 1);
  EXPECT_EQ(state_at_full, 2);
  EXPECT_EQ(printed, "SDL2 open video device css_size=640.000000x360.000000 element_size=640x360 dpr=1.000000\n"
                     "NetStream.Buffer.Empty\nNetStream.Buffer.Buffering\nNetStream.Buffer.Full\n");
  EXPECT_EQ(buffer_notices(), (std::vector<std::string>{"host_notice_buffering", "host_notice_buffer_full"}));
}

TEST(Timing, NoBufferingReleasesOnePacketPerTickAndPrintsNothing) {
  testing::internal::CaptureStdout();
  int released_after_three_ticks;
  {
    Stream run(0);
    run.feed_fixture("h264_only.flv");
    for (int i = 0; i < 3; i++) lp_video_tick(run.player);  // the clock does not move at all
    released_after_three_ticks = run.player->run.frame_count;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(released_after_three_ticks, 3);
  EXPECT_EQ(printed.find("NetStream"), std::string::npos);
  EXPECT_TRUE(buffer_notices().empty());
}

TEST(Timing, StatisticsCountTheSecond) {
  Stream run(0);
  lp_stats_tick(run.player);
  auto first = fake_host::calls("host_notice_stats").at(0).args;
  EXPECT_EQ(std::vector<int64_t>(first.begin() + 1, first.end()), (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0}));

  run.feed_fixture("h264_aac.flv");
  int64_t bytes = 0;
  int64_t last_released = 0;
  for (int i = 0; i < 7; i++) {
    bytes += run.player->video_queue.byte_total;
    last_released = run.player->video_queue.first_dts;
    lp_video_tick(run.player);
    bytes -= run.player->video_queue.byte_total;
  }
  int64_t video_span = run.player->video_queue.duration;
  int64_t audio_span = run.player->audio_queue.duration;
  lp_stats_tick(run.player);
  auto stats = fake_host::calls("host_notice_stats").at(1).args;
  EXPECT_EQ(stats[1], video_span);
  EXPECT_EQ(stats[2], 7) << "fps: packets released in the second";
  EXPECT_EQ(stats[3], 0) << "no audio decoded yet";
  EXPECT_EQ(stats[4], (bytes - 7 * 8) * 8) << "vbps: bits of the released packets";
  EXPECT_EQ(stats[5], audio_span);
  EXPECT_EQ(stats[6], last_released) << "dts of the last packet released";
  lp_stats_tick(run.player);
  EXPECT_EQ(fake_host::calls("host_notice_stats").at(2).args[2], 0) << "counts start again each second";
}

TEST(Timing, DrainedQueuesAtTheStatsTickReportBufferEmpty) {
  Stream run(100);
  FlvBuilder flv;
  for (uint32_t ts = 0; ts <= 200; ts += 20) flv.tag(8, ts, g711_tag());
  run.feed(flv.bytes);
  ASSERT_EQ(run.player->run.buffer_state, 2);
  std::vector<float> l(100000), r(100000);
  while (run.player->audio_queue.packet_count > 0) lp_audio_pull(run.player, l.data(), r.data(), 10);
  lp_stats_tick(run.player);
  EXPECT_EQ(run.player->run.buffer_state, 0);
  EXPECT_EQ(run.player->run.audio_clock_ms, 0);
  EXPECT_EQ(buffer_notices().back(), "host_notice_buffer_empty");
}

// A 2 s backlog seen at the first packet after the 3 s catch-up interval: audio
// is cut to the buffer time, video to the key packet before the new audio front.
// (The fixture's video starts at 23 ms with a key packet every second.)
TEST(Timing, CatchUpCutsTheBacklogAtAKeyPacket) {
  Stream run(500);
  Bytes stream = lp_test::read_file(lp_test::fixture_path("h264_aac.flv"));
  run.feed(stream);
  reach_catch_up_check(run, [&] {
    EXPECT_EQ(run.player->video_queue.first_dts, 23) << "nothing dropped within the first 3 s";
  });
  const LpPacketQueue& audio = run.player->audio_queue;
  const LpPacketQueue& video = run.player->video_queue;
  EXPECT_LE(audio.last_dts - audio.first_dts, 500);
  EXPECT_GT(audio.first_dts, 1400);
  EXPECT_EQ(run.player->run.video_base_ms, audio.first_dts);
  EXPECT_EQ(video.first_dts, 1023) << "the queue starts with the key packet of the second GOP";
  EXPECT_EQ(video.keys[0], 1023);
  EXPECT_EQ(run.player->run.catch_up_interval_us, 30000000);
}

// A run begins afresh: after a file played on demand (metadata with a
// duration), a live stream without metadata is played as live and catches up.
TEST(Timing, ALiveRunAfterAnOnDemandOneCatchesUp) {
  Stream run(500);
  fake_host::state().script_data_answer = 1;  // the host read a duration
  FlvBuilder file;
  file.tag(18, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'});
  run.feed(file.bytes);
  ASSERT_EQ(run.player->run.on_demand, 1);
  lp_stop(run.player);

  fake_host::state().script_data_answer = 0;
  ASSERT_EQ(lp_start(run.player, "http://127.0.0.1/live.flv", 0), 0);
  run.feed(without_script_tags(lp_test::read_file(lp_test::fixture_path("h264_aac.flv"))));
  ASSERT_EQ(fake_host::calls("host_script_data").size(), 1u) << "the live stream sends no metadata";
  reach_catch_up_check(run);
  EXPECT_EQ(run.player->run.on_demand, 0);
  const LpPacketQueue& audio = run.player->audio_queue;
  EXPECT_LE(audio.last_dts - audio.first_dts, 500) << "the backlog is cut to the buffer time";
}

TEST(Timing, TimestampsGoingBackDropTheOlderFrontPackets) {
  Stream run(100);
  Bytes stream = lp_test::read_file(lp_test::fixture_path("h264_only.flv"));
  run.feed(stream);
  ASSERT_EQ(run.player->run.buffer_state, 2);
  for (int i = 0; i < 110; i++) {  // about a second of playback
    run.step(10);
    lp_video_tick(run.player);
  }
  ASSERT_GE(run.player->video_queue.first_dts, 1000);
  // The source restarts its clock: the first half second of the stream again.
  size_t end = 13;
  while (end + 11 <= stream.size()) {
    uint32_t ts = (uint32_t(stream[end + 4]) << 16) | (uint32_t(stream[end + 5]) << 8) | stream[end + 6];
    if (stream[end] == 9 && ts > 500) break;
    end += 11 + ((size_t(stream[end + 1]) << 16) | (size_t(stream[end + 2]) << 8) | stream[end + 3]) + 4;
  }
  run.feed(Bytes(stream.begin() + 13, stream.begin() + long(end)));
  ASSERT_GT(run.player->video_queue.first_dts, run.player->video_queue.last_dts);
  lp_video_tick(run.player);
  EXPECT_LE(run.player->video_queue.first_dts, run.player->video_queue.last_dts);
  EXPECT_LE(run.player->video_queue.last_dts, 500) << "only the restarted packets are left";
}

// Pictures are presented when their time comes on the audio clock.
TEST(Timing, VideoFollowsTheAudioClock) {
  Stream run(300);
  run.feed_fixture("h264_aac.flv");
  std::vector<float> l(480), r(480);
  int64_t worst = 0;
  size_t seen = 0;
  for (int i = 0; i < 150; i++) {
    run.step(10);
    lp_audio_pull(run.player, l.data(), r.data(), 480);  // 10 ms at 48 kHz
    lp_video_tick(run.player);
    auto presented = fake_host::calls("host_notice_picture");
    for (; seen < presented.size(); seen++) {
      if (run.player->run.audio_clock_ms > 0) {
        worst = std::max(worst, std::abs(presented[seen].args[1] - run.player->run.audio_clock_ms));
      }
    }
  }
  EXPECT_GT(seen, 30u);
  EXPECT_LE(worst, 50) << "a picture is never more than a frame or two from the audio clock";
}

TEST(Timing, PausedLiveStreamKeepsReleasingButDrawsNothing) {
  Stream run(0);
  run.feed_fixture("h264_only.flv");
  lp_set_pause(run.player, 1);
  for (int i = 0; i < 5; i++) lp_video_tick(run.player);
  EXPECT_EQ(run.player->run.frame_count, 5);
  EXPECT_TRUE(fake_gl::state().uploads.empty());
  EXPECT_EQ(fake_host::calls("host_notice_picture").size(), 5u) << "presented, though not drawn";
  run.player->run.on_demand = 1;
  lp_video_tick(run.player);
  EXPECT_EQ(run.player->run.frame_count, 5) << "an on-demand stream stays where it paused";
}

// A live source delivered in real time: paused for two seconds, playback
// resumes at the live position rather than where it paused.
TEST(Timing, PausedLiveStreamResumesAtTheLivePosition) {
  Stream run(300);
  Bytes stream = lp_test::read_file(lp_test::fixture_path("quads_aac.flv"));
  auto tags = lp_test::flv_tags(stream);
  size_t next = 0;
  run.feed(Bytes(stream.begin(), stream.begin() + 13));
  std::vector<float> l(480), r(480);
  int64_t first_after_resume = -1;
  for (int now = 0; now < 4000; now += 10) {
    for (; next < tags.size() && int(tags[next].timestamp) <= now; next++) {  // each tag when it is due
      run.feed(Bytes(stream.begin() + long(tags[next].offset), stream.begin() + long(tags[next].end)));
    }
    if (now == 1000) lp_set_pause(run.player, 1);
    if (now == 3000) lp_set_pause(run.player, 0);
    run.step(10);
    lp_audio_pull(run.player, l.data(), r.data(), 480);
    size_t before = fake_host::calls("host_notice_picture").size();
    lp_video_tick(run.player);
    auto presented = fake_host::calls("host_notice_picture");
    if (now >= 3000 && first_after_resume < 0 && presented.size() > before) {
      first_after_resume = presented.back().args[1];
    }
  }
  ASSERT_GE(first_after_resume, 0);
  EXPECT_GE(first_after_resume, 2500) << "not the position of the pause (about 700 ms)";
}

TEST(Timing, CatchUpKeepsEveryVideoPacketWhileAMediaElementIsFed) {
  Stream run(500, false, [] {
    fake_host::state().request_mse = 1;
    fake_host::state().can_decode_h264 = 1;
  });
  Bytes stream = lp_test::read_file(lp_test::fixture_path("h264_aac.flv"));
  run.feed(stream);
  ASSERT_NE(run.player->mse_feed, 0);
  reach_catch_up_check(run);
  const LpPacketQueue& audio = run.player->audio_queue;
  EXPECT_LE(audio.last_dts - audio.first_dts, 500) << "audio is still cut";
  EXPECT_EQ(run.player->video_queue.first_dts, 23) << "no video packet dropped";
}
