// Load shedding: what a released video packet gets from a decoder that cannot
// keep up by how far past due it is, and, with real decoding, that pictures resume on time after
// a stretch of key pictures only, with the skipped ones counted.
#include <algorithm>

#include <gtest/gtest.h>

#include "clock.h"
#include "fake_host.h"
#include "worker_message.h"
#include "load_shedding.h"
#include "presenter.h"
#include "started_player.h"
#include "worker_client.h"

namespace {

int shown() { return int(fake_host::calls("host_notice_picture").size()); }

}  // namespace

TEST(LoadShedding, LevelsFollowHowFarBehindAndKeyPicturesEndTheFarMode) {
  struct Step {
    bool key;
    int64_t behind_ms;
    bool decoded;
    LpShedding level;
  };
  const Step steps[] = {
      {false, 0, true, kLpShedNothing},
      {false, 300, true, kLpShedNonReference},
      {false, 100, true, kLpShedNothing},
      {false, 1200, false, kLpShedAllButKeys},
      {false, 500, false, kLpShedAllButKeys},  // still behind: key pictures only
      {true, 400, true, kLpShedAllButKeys},    // a late key picture is decoded, the mode goes on
      {false, 100, false, kLpShedAllButKeys},  // until a key picture is on time
      {true, 50, true, kLpShedNothing},
      {false, 50, true, kLpShedNothing},
      {true, 1500, true, kLpShedAllButKeys},  // a key picture far behind is still decoded
      {true, 90000, true, kLpShedNothing},    // a timeline that started again is no lateness
      {false, 40, true, kLpShedNothing},
  };
  StartedPlayer run(100);
  run.player->run.frame_interval_ms = 40;
  run.player->run.decode_cost_ms = 1000;  // a decoder that cannot keep up
  AVPacket* packet = av_packet_alloc();
  int skipped = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "key=" << s.key << " behind=" << s.behind_ms);
    packet->flags = s.key ? AV_PKT_FLAG_KEY : 0;
    EXPECT_EQ(lp_shed_load(run.player, packet, s.behind_ms), s.decoded);
    EXPECT_EQ(run.player->run.shedding, s.level);
    EXPECT_EQ(lp_shed_discard(run.player), s.level == kLpShedNothing ? AVDISCARD_DEFAULT : AVDISCARD_NONREF);
    skipped += !s.decoded;
  }
  EXPECT_EQ(run.player->run.skipped_frames, skipped);
  // A decoder with time to spare sheds nothing, however late the pictures came.
  run.player->run.decode_cost_ms = 5;
  packet->flags = 0;
  EXPECT_TRUE(lp_shed_load(run.player, packet, 2500));
  EXPECT_EQ(run.player->run.shedding, kLpShedNothing);
  av_packet_free(&packet);
}

// A camera's stream has no pictures the lighter level can skip: a decoder that
// stays somewhat late (past kLpShedLateMs, short of kLpShedFarBehindMs) for
// two seconds of the stream goes to key pictures only, and an on-time key
// picture ends that. A stretch that an on-time packet interrupts starts again.
TEST(LoadShedding, StaysLateForTwoSecondsThenKeyPicturesOnly) {
  StartedPlayer run(100);
  run.player->run.frame_interval_ms = 40;
  run.player->run.decode_cost_ms = 1000;
  AVPacket* packet = av_packet_alloc();
  auto release = [&](int64_t dts, bool key, int64_t behind_ms) {
    packet->dts = dts;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    return lp_shed_load(run.player, packet, behind_ms);
  };
  for (int64_t dts = 0; dts < 1960; dts += 40) ASSERT_TRUE(release(dts, dts == 0, 300)) << dts;
  EXPECT_EQ(run.player->run.shedding, kLpShedNonReference);
  EXPECT_TRUE(release(1960, false, 100)) << "on time: the stretch ends";
  for (int64_t dts = 2000; dts < 4000; dts += 40) ASSERT_TRUE(release(dts, false, 300)) << dts;
  EXPECT_FALSE(release(4000, false, 300)) << "two seconds late: skipped";
  EXPECT_EQ(run.player->run.shedding, kLpShedAllButKeys);
  EXPECT_TRUE(release(4040, true, 300)) << "a late key picture is decoded";
  EXPECT_FALSE(release(4080, false, 150));
  EXPECT_TRUE(release(4120, true, 50)) << "an on-time key picture ends it";
  EXPECT_EQ(run.player->run.shedding, kLpShedNothing);
  EXPECT_TRUE(release(4160, false, 50));
  av_packet_free(&packet);
}

// The fixture: 320 x 240 H.264 without audio, 25 pictures/s, a key picture
// every second (at 0 and 1000 ms). Released 1.2 s late, the first second is
// shown by its key picture alone; the next key picture is on time and the
// second second is shown whole.
TEST(LoadShedding, FarBehindShowsKeyPicturesUntilOneIsOnTime) {
  StartedPlayer run(100);
  testing::internal::CaptureStdout();
  run.feed_fixture("h264_only.flv");
  run.player->run.frame_interval_ms = 40;
  run.player->run.decode_cost_ms = 1000;  // as slow as a loaded machine's
  ASSERT_EQ(run.player->run.buffer_state, kLpBufferFull);
  run.step(1200);
  // Released as fast as they are due: the late ones at once, then in time.
  while (run.player->video_queue.packet_count > 0) {
    int left = run.player->video_queue.packet_count;
    lp_video_tick(run.player);
    if (run.player->video_queue.packet_count == left) run.step(10);
  }
  for (int i = 0; i < 20; i++) {  // the last pictures, decoded up to the buffer time ahead, as they are due
    run.step(10);
    lp_video_tick(run.player);
  }
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown(), 1 + 25);
  EXPECT_EQ(run.player->run.shedding, kLpShedNothing);
  lp_stats_tick(run.player);
  EXPECT_EQ(fake_host::calls("host_notice_stats").back().args[7], 24) << "the first second's other pictures";
  EXPECT_NE(printed.find("video decoding far behind: decoding only key pictures\n"), std::string::npos);
}

// Somewhat late: the decoder skips the pictures nothing refers to (this
// fixture's B-frames that are no reference) and each is counted.
TEST(LoadShedding, LateSkipsNonReferencePictures) {
  StartedPlayer run(100);
  run.feed_fixture("h264_bframes.flv");
  run.player->run.frame_interval_ms = 40;
  run.player->run.decode_cost_ms = 1000;
  run.step(700);
  for (int i = 0; i < 12; i++) lp_video_tick(run.player);
  EXPECT_EQ(run.player->run.shedding, kLpShedNonReference);
  EXPECT_EQ(run.player->video.context->skip_frame, AVDISCARD_NONREF);
  int skipped = run.player->run.skipped_frames;
  EXPECT_GT(skipped, 0);
  EXPECT_EQ(shown() + skipped, 12) << "each packet is shown or counted";
}

// A decoder that answers later (the video worker) gets each packet that much
// before it is due: the way there and back, and an interval more for each
// frame thread beyond the first; the page's own decoder gets it when due.
TEST(LoadShedding, TheWorkerGetsPacketsAheadByWhatItsAnswerTakes) {
  struct Case {
    bool worker;
    double cost_ms;
    int threads;
    double lead_ms;
  };
  for (Case c : {Case{false, 80, 1, 0}, Case{true, 0, 1, 0}, Case{true, 30, 1, 30}, Case{true, 60, 2, 100},
                 Case{true, 450, 4, kLpMaxDecodeLeadMs}}) {
    SCOPED_TRACE(testing::Message() << (c.worker ? "worker" : "page") << " " << c.cost_ms << " ms " << c.threads);
    StartedPlayer run(300, c.worker);
    run.player->run.frame_interval_ms = 40;
    run.player->run.decode_cost_ms = c.cost_ms;
    run.player->run.decoder_threads = c.threads;
    EXPECT_DOUBLE_EQ(lp_decode_lead_ms(run.player), c.lead_ms);
  }
  // In time: a packet due in 90 ms goes to a worker that answers in 100 now
  // (the buffer time is shorter, so the lead decides how early).
  StartedPlayer run(50, true);
  testing::internal::CaptureStdout();
  run.feed_fixture("h264_only.flv");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(run.player->run.buffer_state, kLpBufferFull);
  run.player->run.frame_interval_ms = 40;
  run.player->run.decode_cost_ms = 60;
  run.player->run.decoder_threads = 2;
  int64_t first = run.player->video_queue.first_dts;
  size_t calls = fake_host::calls("host_worker_call").size();
  lp_video_tick(run.player);  // the first, due now
  run.player->run.worker_in_flight = 0;  // its answer came
  ASSERT_EQ(run.player->video_queue.first_dts - first, 40);
  lp_video_tick(run.player);  // the second, due in 40 ms: within the lead
  run.player->run.worker_in_flight = 0;
  lp_video_tick(run.player);  // the third, due in 80 ms: within it too
  run.player->run.worker_in_flight = 0;
  lp_video_tick(run.player);  // the fourth, due in 120 ms: not yet
  EXPECT_EQ(fake_host::calls("host_worker_call").size() - calls, 3u);
}

// Nor is a picture from the worker thinned when it comes late: the pool
// shed what it could not decode in time, and what it decoded is shown.
TEST(LoadShedding, TheWorkersLatePicturesAreAllShown) {
  StartedPlayer run(0, true);
  run.player->run.frame_interval_ms = 40;
  run.player->run.audio_clock_ms = 10000;
  lp_test::Bytes y(16, 16), u(4, 128), v(4, 128);
  for (int64_t behind : {250, 302, 302, 302, 302, 302, 900, 900}) {
    LpPicture picture{4, 4, 0, 10000 - behind, {4, 2, 2}, {4, 2, 2}, {y.data(), u.data(), v.data()}, {}, 0, kLpBt709Limited};
    lp_present_picture(run.player, &picture);
  }
  EXPECT_EQ(fake_host::calls("host_notice_picture").size(), 8u);
}

// Late pictures are thinned to one in five, except in the far-behind mode:
// there every picture decoded is a key picture, and each one is shown.
TEST(LoadShedding, FarBehindEveryLateKeyPictureIsShown) {
  StartedPlayer run(500);
  run.player->run.audio_clock_ms = 10000;
  lp_test::Bytes y(16, 16), u(4, 128), v(4, 128);
  struct Case {
    LpShedding level;
    size_t shown;
  };
  for (const Case& c : {Case{kLpShedNothing, 2}, Case{kLpShedNonReference, 2}, Case{kLpShedAllButKeys, 10}}) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.level));
    size_t before = fake_host::calls("host_notice_picture").size();
    run.player->run.late_frames = 0;
    run.player->run.shedding = c.level;
    for (int i = 0; i < 10; i++) {
      LpPicture picture{4, 4, 0, 10000 - 900 + i, {4, 2, 2}, {4, 2, 2}, {y.data(), u.data(), v.data()}, {}, 0, kLpBt709Limited};
      lp_present_picture(run.player, &picture);
    }
    EXPECT_EQ(fake_host::calls("host_notice_picture").size() - before, c.shown);
  }
}

// The worker answers later than the packet went: a packet sent with the
// pictures nothing refers to discarded that comes back without a picture is
// a skipped one, even if the shedding ended meanwhile; one sent without is
// not, even if the shedding began meanwhile (B-frames' reordering gives such
// answers too).
TEST(LoadShedding, TheWorkersEmptyAnswersCountByHowTheirPacketWasSent) {
  StartedPlayer run(100, true);
  LpPlayer* p = run.player;
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(av_new_packet(packet, 32), 0);
  p->run.shedding = kLpShedNonReference;
  lp_worker_decode(p, packet, lp_now_us(), 0);  // sent discarding
  p->run.shedding = kLpShedNothing;
  lp_worker_decode(p, packet, lp_now_us(), 0);  // sent whole
  ASSERT_EQ(p->run.worker_in_flight, 2);
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", {}));  // the first: the shedding has ended, the skip still counts
  EXPECT_EQ(p->run.skipped_frames, 1);
  p->run.shedding = kLpShedNonReference;
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", {}));  // the second: sent whole, whatever the shedding is now
  EXPECT_EQ(p->run.skipped_frames, 1);
  av_packet_free(&packet);
}

// The decoding pool serves the picture due first: the header tells it when
// (a timeline that jumped is no lateness: due now). A picture the pool shed
// to keep every tile on time is a skipped one.
TEST(LoadShedding, TheWorkerIsToldWhenEachPictureIsDueAndItsShedPicturesCountAsSkipped) {
  StartedPlayer run(100, true);
  LpPlayer* p = run.player;
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(av_new_packet(packet, 32), 0);
  for (auto [due_in, due] : {std::pair<int64_t, int32_t>{0, 0}, {-120, -120}, {35, 35}, {60000, 0}, {-60000, 0}}) {
    lp_worker_decode(p, packet, lp_now_us(), due_in);
    const auto& calls = fake_host::state().calls;
    auto sent = std::find_if(calls.rbegin(), calls.rend(), [](const fake_host::Call& c) { return c.text == "decode_video_frame"; });
    ASSERT_NE(sent, calls.rend());
    EXPECT_EQ(lp_read_worker_packet_header(sent->bytes.data()).due_in_ms, due) << "due in " << due_in << " ms";
    ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", {}));
  }
  int skipped = p->run.skipped_frames;
  lp_worker_decode(p, packet, lp_now_us(), 0);
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", {uint8_t(kLpNoPictureShed)}, 1));
  EXPECT_EQ(p->run.skipped_frames, skipped + 1);
  av_packet_free(&packet);
}

// Decoding in the page's pool, however far behind a player is, the core
// marks late pictures for the lighter level only: whole groups of pictures
// are the pool's to shed, which ends at each key picture.
TEST(LoadShedding, InThePoolAPlayerFarBehindLeavesWholeGroupsToThePool) {
  StartedPlayer run(100, true);
  run.player->run.frame_interval_ms = 40;
  run.player->run.decode_cost_ms = 1000;
  AVPacket* packet = av_packet_alloc();
  packet->flags = 0;
  for (int64_t behind : {1500, 3000, 4000}) EXPECT_TRUE(lp_shed_load(run.player, packet, behind)) << behind;
  EXPECT_EQ(run.player->run.shedding, kLpShedNonReference);
  EXPECT_EQ(run.player->run.skipped_frames, 0);
  av_packet_free(&packet);
}

// A player of the pool that sheds non-reference pictures still sends its
// packets up to the buffer time ahead: the pool orders them by when they are
// due and sheds by lateness, and a tile held back to sending each packet when
// it is due arrived late every time and was shed again (in a wall of four
// under a load, one tile at 25 pictures a second beside one at 7). The page's
// own decoder, shedding, gets them when due, as before.
TEST(LoadShedding, APoolPlayerThatShedsStillSendsAhead) {
  for (bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "pool" : "page");
    StartedPlayer run(500, worker);
    run.player->run.frame_interval_ms = 40;
    run.player->run.tick_gap_ms = 10;
    run.player->run.shedding = kLpShedNonReference;
    EXPECT_EQ(lp_shed_time_to_spare(run.player), worker);
    run.player->run.tick_gap_ms = 40;  // the page's thread itself cannot keep up: no one is sent ahead
    EXPECT_FALSE(lp_shed_time_to_spare(run.player));
  }
}
