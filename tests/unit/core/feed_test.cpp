// Feeds of the web view's own decoders: which records create, keep or renew a
// feed, the frame form each feed gets, the packets the video tick hands over,
// and closing at stop.
#include <gtest/gtest.h>

#include <numeric>

#include "exports.h"
#include "fake_host.h"
#include "player.h"
#include "started_player.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

// A started player whose host answers the feed questions as set up here.
struct Fed : StartedPlayer {
  // The answers travel in a callable given to the base class, because this constructor's body
  // would run only after the base had been fully constructed. The callable captures by value, so
  // it does not depend on the parameters staying alive.
  Fed(bool webcodecs, bool mse, int capable = 1) : StartedPlayer(0, false, [=] {
    fake_host::state().request_webcodecs = webcodecs;
    fake_host::state().request_mse = mse;
    fake_host::state().can_decode_h264 = capable;
    fake_host::state().can_decode_h265 = capable;
  }) {}
};

// The video packets of a fixture as the demultiplexer delivers them in `form`.
std::vector<lp_test::Packet> video_packets(const std::string& name, int form) {
  auto packets = lp_test::demux_fixture(name, form);
  // Configuration records, SEI and audio are dropped, leaving just the pictures, which are what a
  // feed is expected to be handed.
  std::erase_if(packets, [](const lp_test::Packet& p) { return p.id != LP_ID_H264 && p.id != LP_ID_H265; });
  return packets;
}

// Plays a whole fixture without buffering and returns the feed packets.
std::vector<fake_host::Call> play_through(Fed& f, const std::string& name) {
  f.feed_fixture(name);
  // One tick for each video packet and five to spare, so a tick that hands over nothing does not
  // leave the end of the fixture queued.
  for (size_t i = 0; i < video_packets(name, 0).size() + 5; i++) lp_video_tick(f.player);
  return fake_host::calls("host_feed_packet");
}

void expect_packets(const std::vector<fake_host::Call>& fed, int feed, const std::string& name, int form) {
  auto expected = video_packets(name, form);
  // Stops here on a different count, since the loop indexes both lists by the same `i`. An ASSERT
  // in a helper leaves only the helper, so the calling test goes on.
  ASSERT_EQ(fed.size(), expected.size());
  for (size_t i = 0; i < fed.size(); i++) {
    EXPECT_EQ(fed[i].args[0], feed);
    EXPECT_EQ(fed[i].bytes, expected[i].data) << "packet " << i;
    EXPECT_EQ(fed[i].args[2], expected[i].pts);
    EXPECT_EQ(fed[i].args[3], expected[i].dts);
    // Only the lowest flag bit, the key picture mark, is compared; other bits may differ.
    EXPECT_EQ(fed[i].args[4] & 1, expected[i].flags & 1);
  }
}

}  // namespace

// The fixture's record must lead to one feed and one configuration that carries the record
// unchanged, and the pictures must arrive with start codes in place of length prefixes.
TEST(Feed, WebCodecsGetsAnnexBPicturesAndOneConfiguration) {
  Fed f(true, false);
  auto fed = play_through(f, "h264_only.flv");
  auto created = fake_host::calls("host_feed_create");
  ASSERT_EQ(created.size(), 1u);
  int feed = int(created[0].args[0]);
  auto configured = fake_host::calls("host_feed_configure");
  ASSERT_EQ(configured.size(), 1u);
  Bytes record = lp_test::fixture_record("h264_only.flv", LP_ID_AVC_CONFIG);
  EXPECT_EQ(configured[0].args, (std::vector<int64_t>{feed, 320, 240, int64_t(record.size())}));
  EXPECT_EQ(configured[0].bytes, record);
  EXPECT_EQ(configured[0].text, f.player->codec_string);
  expect_packets(fed, feed, "h264_only.flv", LP_FRAME_ANNEX_B);
  // Bytes 0 to 3 are the start code, so byte 4 is the NAL header. Its low five bits are the type,
  // and 7 is a sequence parameter set: 0x67 & 0x1f gives 7.
  EXPECT_EQ(fed[0].bytes[4] & 0x1f, 7) << "parameter sets in-band before the first key picture";

  // The core neither draws nor announces the picture on this path.
  EXPECT_FALSE(lp_video_decoder_is_open(&f.player->video));
  EXPECT_FALSE(lp_output_is_open(&f.player->output));
  EXPECT_TRUE(fake_host::calls("host_notice_video_info").empty());

  // Later records, even other ones, change nothing.
  Bytes other = lp_test::fixture_record("size_change.flv", LP_ID_AVC_CONFIG);
  // A WebCodecs feed stays as it is even when the record differs, unlike the MSE feed in the next
  // test, which is renewed.
  f.packet(LP_ID_AVC_CONFIG, other);
  EXPECT_EQ(fake_host::calls("host_feed_create").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_feed_configure").size(), 1u);

  lp_stop(f.player);
  EXPECT_EQ(fake_host::calls("host_feed_close").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_feed_close")[0].args[0], feed);
  EXPECT_EQ(f.player->webcodecs_feed, 0);
}

TEST(Feed, MseGetsLengthPrefixedSamplesAndANewFeedPerDifferentRecord) {
  Fed f(false, true);
  auto fed = play_through(f, "hevc_aac.flv");
  ASSERT_EQ(fake_host::calls("host_feed_create").size(), 1u);
  int feed = f.player->mse_feed;
  EXPECT_NE(feed, 0);
  expect_packets(fed, feed, "hevc_aac.flv", LP_FRAME_LENGTH_PREFIXED);
  EXPECT_EQ(fake_host::calls("host_feed_configure")[0].text.substr(0, 5), "hvc1.");

  Bytes record = lp_test::fixture_record("hevc_aac.flv", LP_ID_HEVC_CONFIG);
  f.packet(LP_ID_HEVC_CONFIG, record);  // the same record again
  Bytes same_sum = record;
  // Swapping the last two bytes changes the record but not the sum of its bytes. The ASSERT_NE
  // guards the case of two equal bytes, where the swap would change nothing and the check would
  // prove nothing.
  std::swap(same_sum[same_sum.size() - 1], same_sum[same_sum.size() - 2]);
  ASSERT_NE(same_sum, record);
  f.packet(LP_ID_HEVC_CONFIG, same_sum);  // other bytes, the same sum: the same configuration
  EXPECT_EQ(fake_host::calls("host_feed_create").size(), 1u);
  EXPECT_TRUE(fake_host::calls("host_feed_close").empty());

  Bytes changed = record;
  // Flipping the lowest bit of one byte moves the sum by one, which is enough to count as a
  // different configuration.
  changed.back() ^= 1;
  f.packet(LP_ID_HEVC_CONFIG, changed);
  EXPECT_TRUE(fake_host::calls("host_feed_close").empty()) << "the pictures queued before it go to the old feed";
  // The new record waits in the queue, so a key picture is put behind it and the clock moves on a
  // second per tick until the old feed closes, for three ticks at most.
  f.packet(LP_ID_H265, {0, 0, 0, 1, 0x26, 0x01}, 100000, 1);
  for (int i = 0; i < 3 && fake_host::calls("host_feed_close").empty(); i++) {
    fake_host::state().clock_ms += 1000;
    lp_video_tick(f.player);
  }
  auto closed = fake_host::calls("host_feed_close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].args[0], feed);
  ASSERT_EQ(fake_host::calls("host_feed_create").size(), 2u);
  EXPECT_EQ(fake_host::calls("host_feed_configure").back().bytes, changed);
  EXPECT_NE(f.player->mse_feed, feed);

  lp_stop(f.player);
  EXPECT_EQ(fake_host::calls("host_feed_close").size(), 2u);
}

TEST(Feed, PathChoiceByRequestAndCapability) {
  struct Case {
    bool webcodecs, mse;
    int capable;
    int feeds;          // feeds created
    bool core_decodes;  // the core's own decoder opened
    bool fallback_said;
  };
  // In order: both paths asked for, where WebCodecs wins; neither asked for, where the core
  // decodes without a message; then each path asked for on a host that cannot decode, where the
  // core decodes and says so.
  for (const Case& c : {Case{true, true, 1, 1, false, false}, Case{false, false, 1, 0, true, false},
                        Case{true, false, 0, 0, true, true}, Case{false, true, 0, 0, true, true}}) {
    testing::internal::CaptureStdout();
    // Declared outside the block because the player is gone at its end, while the captured output
    // and the call log are read afterwards.
    bool decodes, webcodecs_feed;
    {
      Fed f(c.webcodecs, c.mse, c.capable);
      Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
      f.packet(LP_ID_AVC_CONFIG, record);
      f.packet(LP_ID_AVC_CONFIG, record);
      decodes = lp_video_decoder_is_open(&f.player->video);
      webcodecs_feed = f.player->webcodecs_feed != 0;
    }
    std::string printed = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(testing::Message() << "webcodecs " << c.webcodecs << " mse " << c.mse << " capable " << c.capable);
    // Two records were sent, so two questions are due, even in the case that requests no feed.
    EXPECT_EQ(fake_host::calls("host_can_decode_h264").size(), 2u) << "asked on every record";
    EXPECT_EQ(int(fake_host::calls("host_feed_create").size()), c.feeds);
    EXPECT_EQ(decodes, c.core_decodes);
    if (c.feeds) {
      EXPECT_TRUE(webcodecs_feed) << "WebCodecs wins";
    }
    EXPECT_EQ(printed.find("Hardware decoding is not supported. Revert to software decoding") != std::string::npos,
              c.fallback_said);
  }
}

TEST(Feed, ARefusedFeedDiscardsPicturesUntilTheNextRecord) {
  Fed f(false, true);
  fake_host::state().feed_refused = true;
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  f.packet(LP_ID_AVC_CONFIG, record);
  auto configured = fake_host::calls("host_feed_configure");
  ASSERT_EQ(configured.size(), 1u);
  EXPECT_EQ(configured[0].args[0], 0) << "configured on feed 0 all the same";
  // A key picture (0x65 & 0x1f is 5, an IDR slice) sent while the feed is 0: it must reach neither
  // the host nor a decoder of the core.
  f.packet(LP_ID_H264, {0, 0, 0, 1, 0x65}, 0, 1);
  lp_video_tick(f.player);
  EXPECT_TRUE(fake_host::calls("host_feed_packet").empty());
  EXPECT_FALSE(lp_video_decoder_is_open(&f.player->video));

  fake_host::state().feed_refused = false;
  // These are the same bytes as before. A repeated record is ignored while a feed is open, but
  // here the feed is 0, so it has to lead to a new attempt.
  f.packet(LP_ID_AVC_CONFIG, record);
  EXPECT_NE(f.player->mse_feed, 0) << "the next record tries again";
  f.packet(LP_ID_H264, {0, 0, 0, 1, 0x65}, 40, 1);
  lp_video_tick(f.player);
  EXPECT_EQ(fake_host::calls("host_feed_packet").size(), 1u);
}

// The host's decoder took the codec, then failed on its pictures: the run goes
// on with the core's own decoder, said once, and no feed is made again.
TEST(Feed, AFeedThatFailsHandsTheRunToTheCoresDecoder) {
  // Both paths must fall back alike, so the test runs once for each, with just that one requested.
  for (bool webcodecs : {true, false}) {
    SCOPED_TRACE(webcodecs ? "WebCodecs" : "MSE");
    Fed f(webcodecs, !webcodecs);
    EXPECT_EQ(lp_feed_failed(f.player), -1) << "no feed yet";
    Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
    f.packet(LP_ID_AVC_CONFIG, record);
    int feed = webcodecs ? f.player->webcodecs_feed : f.player->mse_feed;
    ASSERT_NE(feed, 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(lp_feed_failed(f.player), 0);
    EXPECT_EQ(lp_feed_failed(f.player), -1) << "once per run";
    // Sent inside the capture, so the exact match below also shows that a record after the failure
    // does not print the message again.
    f.packet(LP_ID_AVC_CONFIG, record);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Hardware decoding is not supported. Revert to software decoding\n");
    auto closed = fake_host::calls("host_feed_close");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].args[0], feed);
    // The fake's handles are never negative, so a sum of 0 means that both feeds are 0.
    EXPECT_EQ(f.player->webcodecs_feed + f.player->mse_feed, 0);
    EXPECT_EQ(fake_host::calls("host_feed_create").size(), 1u) << "no new feed this run";
    ASSERT_TRUE(lp_video_decoder_is_open(&f.player->video));

    // The pictures that follow are decoded and drawn by the core.
    auto packets = video_packets("h264_aac.flv", LP_FRAME_ANNEX_B);
    for (const auto& p : packets) {
      lp_on_packet(f.player, p.id, p.data.data(), int(p.data.size()), p.pts, p.dts, p.flags);
      lp_video_tick(f.player);
    }
    EXPECT_TRUE(fake_host::calls("host_feed_packet").empty());
    // Up to two pictures may still be unannounced after the last tick. The subtraction is
    // unsigned, so the fixture must hold at least two video packets.
    EXPECT_GE(fake_host::calls("host_notice_picture").size(), packets.size() - 2);

    // The next run asks the host's decoder again.
    lp_stop(f.player);
    lp_start(f.player, "http://127.0.0.1/live.flv", 0);
    f.packet(LP_ID_AVC_CONFIG, record);
    // The log runs on across the stop, so 2 is the first run's feed plus one new one: a failure
    // counts for its own run only.
    EXPECT_EQ(fake_host::calls("host_feed_create").size(), 2u);
  }
}
