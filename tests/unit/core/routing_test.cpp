// The packet handler: stream indices, dropped codecs, SEI notices, codec
// strings, the size probe and the choice of decoding path (main thread or worker).
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "clock.h"
#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "h264_sps.h"
#include "player.h"
#include "started_player.h"
#include "test_support.h"
#include "worker_client.h"

using lp_test::Bytes;
using lp_test::FlvBuilder;

namespace {

struct Routed : StartedPlayer {
  explicit Routed(bool worker = false) : StartedPlayer(0, worker) {}
};

}  // namespace

TEST(Routing, StreamIndicesGoInOrderOfFirstUse) {
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  {
    Routed r;
    r.packet(LP_ID_G711_ALAW, {0xd5, 0xd5});
    r.packet(LP_ID_AVC_CONFIG, record);
    r.packet(LP_ID_H264, {0, 0, 0, 1, 0x65}, 0, 1);
    EXPECT_EQ(r.player->run.audio_stream_index, 0);
    EXPECT_EQ(r.player->run.video_stream_index, 1);
  }
  {
    Routed r;
    r.packet(LP_ID_AVC_CONFIG, record);
    r.packet(LP_ID_H264, {0, 0, 0, 1, 0x65}, 0, 1);
    r.packet(LP_ID_G711_MULAW, {0xff});
    EXPECT_EQ(r.player->run.video_stream_index, 0);
    EXPECT_EQ(r.player->run.audio_stream_index, 1);
    EXPECT_EQ(r.player->audio_object_type, 254);
  }
}

TEST(Routing, OpusAndMp3AudioAreDroppedWhileVideoPlays) {
  Routed r;
  r.feed_fixture("h264_mp3.flv");
  EXPECT_EQ(r.player->audio_decoder, nullptr);
  EXPECT_EQ(r.player->audio_queue.packet_count, 0);
  EXPECT_GT(r.player->video_queue.packet_count, 40);
  EXPECT_EQ(r.packet(LP_ID_OPUS, {1, 2, 3}), 0);
  EXPECT_EQ(r.player->audio_queue.packet_count, 0);
  EXPECT_EQ(r.player->run.buffer_state, 0) << "no buffering with buffer time 0";
}

TEST(Routing, EvenADroppedPacketStartsBuffering) {
  Routed r;
  lp_stop(r.player);
  lp_set_buffer_time(r.player, 500);
  lp_start(r.player, "http://x", 0);
  r.packet(LP_ID_OPUS, {1});
  EXPECT_EQ(r.player->run.buffer_state, 1);
}

TEST(Routing, SeiUnitsAreReportedAndRefusedWhenStopped) {
  Routed r;
  r.feed_fixture("h264_aac.flv");
  auto sei = fake_host::calls("host_notice_sei");
  ASSERT_GE(sei.size(), 1u) << "x264 writes its settings in an SEI unit";
  EXPECT_EQ(sei[0].bytes[0], 0x06);
  lp_stop(r.player);
  EXPECT_EQ(r.packet(LP_ID_H264_SEI, {6, 5, 0}), -1001);
}

TEST(Routing, CodecStringsFromConfigurationRecords) {
  Routed r;
  r.packet(LP_ID_AVC_CONFIG, {1, 0x64, 0x00, 0x28, 0xff, 0xe0, 0x00});
  EXPECT_STREQ(r.player->codec_string, "avc1.640028");
  EXPECT_EQ(r.player->video_object_type, 33);

  Bytes hevc(23, 0);
  hevc[0] = 1;
  hevc[1] = 0x01;  // profile space 0, Main tier, Main profile
  hevc[2] = 0x60;  // compatibility flags 1 and 2
  hevc[12] = 93;   // level 3.1
  Routed h;
  h.packet(LP_ID_HEVC_CONFIG, hevc);
  EXPECT_STREQ(h.player->codec_string, "hvc1.1.6.L93");
  hevc[1] = 0x62;  // profile space 1, High tier, profile 2
  h.packet(LP_ID_HEVC_CONFIG, hevc);
  EXPECT_STREQ(h.player->codec_string, "hvc1.1.6.L93") << "a new record is taken with its key picture";
  h.packet(LP_ID_H265, {0, 0, 0, 1, 0x26, 0x01}, 40, 1);
  lp_video_tick(h.player);
  EXPECT_STREQ(h.player->codec_string, "hvc1.A2.6.H93");
  EXPECT_EQ(h.player->video_is_h265, 1);
  EXPECT_EQ(h.player->video_object_type, 35);
}

TEST(Routing, SizeProbeFallsBackTo1080p) {
  Routed r;
  r.packet(LP_ID_AVC_CONFIG, {1, 0x64, 0x00, 0x28, 0xff, 0xe1, 0x00, 0x02, 0x67, 0x00});
  EXPECT_EQ(r.player->run.video_width, 1920);
  EXPECT_EQ(r.player->run.video_height, 1080);
  Routed h;
  h.packet(LP_ID_HEVC_CONFIG, lp_test::fixture_record("hevc_aac.flv", LP_ID_HEVC_CONFIG));
  EXPECT_EQ(h.player->run.video_width, 320) << "the HEVC decoder reads the size from the record";
  EXPECT_EQ(h.player->run.video_height, 240);
}

// FFmpeg's H.264 decoder reports no size before a picture; the record's SPS gives it.
TEST(Routing, H264SizeComesFromTheRecordsSps) {
  const std::vector<std::tuple<std::string, int, int>> cases = {
      {"h264_aac.flv", 320, 240}, {"h264_bframes.flv", 320, 240}, {"bench_1080p_h264.flv", 1920, 1080}};
  for (const auto& [name, width, height] : cases) {
    Routed r;
    r.packet(LP_ID_AVC_CONFIG, lp_test::fixture_record(name, LP_ID_AVC_CONFIG));
    EXPECT_EQ(r.player->run.video_width, width) << name;
    EXPECT_EQ(r.player->run.video_height, height) << name;
  }
}

// A source that repeats its sequence header does not make the size look changed.
TEST(Routing, RepeatedConfigurationRecordsAnnounceTheSizeOnce) {
  Routed r;
  Bytes stream = lp_test::read_file(lp_test::fixture_path("h264_only.flv"));
  Bytes record = lp_test::fixture_record("h264_only.flv", LP_ID_AVC_CONFIG);
  r.feed(stream);
  for (int i = 0; i < 20; i++) {
    if (i % 5 == 0) r.packet(LP_ID_AVC_CONFIG, record);
    lp_video_tick(r.player);
  }
  EXPECT_EQ(fake_host::calls("host_notice_video_info").size(), 1u);
}

TEST(Routing, MainThreadDecoderOpensOnceAndSaysWhenANativePathFallsBack) {
  testing::internal::CaptureStdout();
  AVCodecContext* first;
  AVCodecContext* after;
  int next_codec = 0;
  {
    fake_host::reset();
    fake_host::state().request_mse = 1;
    LpPlayer* p = lp_create();
    lp_set_view(p, "video1", 0);
    lp_start(p, "http://x", 0);
    Bytes record = lp_test::fixture_record("hevc_aac.flv", LP_ID_HEVC_CONFIG);
    lp_on_packet(p, LP_ID_HEVC_CONFIG, record.data(), int(record.size()), 0, 0, 0);
    first = p->video.context;
    Bytes avc = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
    lp_on_packet(p, LP_ID_AVC_CONFIG, avc.data(), int(avc.size()), 0, 0, 0);
    after = p->video.context;
    lp_set_buffer_time(p, 0);
    Bytes key = {0, 0, 0, 1, 0x65, 0x88};
    lp_on_packet(p, LP_ID_H264, key.data(), int(key.size()), 40, 40, 1);
    lp_video_tick(p);  // the record's key picture is released: the decoder is told of the new codec first
    next_codec = p->video.next_codec_id ? p->video.next_codec_id : p->video.codec_id;
    lp_stop(p);
    lp_destroy(p, 0);
  }
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(first, after) << "a record of the other codec keeps the decoder until the next key picture";
  EXPECT_EQ(next_codec, AV_CODEC_ID_H264) << "which it is opened anew for with its key picture";
  size_t at = printed.find("Hardware decoding is not supported. Revert to software decoding\n");
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(printed.find("Hardware decoding", at + 1), std::string::npos) << "said once";
}

// The renderer is set up at start, after the request went out, when the core
// will likely decode itself, and the first decoder takes that one rather than
// making another; a page that asked for its web view's decoders gets it when
// a decoder of the core's own opens (the fallback).
TEST(Routing, RendererIsSetUpAtStartForTheCoresOwnDecoding) {
  struct Case {
    const char* name;
    bool worker;
    int request_mse, request_webcodecs;
    size_t contexts_at_start;
  };
  const Case cases[] = {
      {"main thread", false, 0, 0, 1},
      {"worker", true, 0, 0, 1},
      {"MSE asked for, not able", false, 1, 0, 0},
      {"WebCodecs asked for, not able", false, 0, 1, 0},
  };
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartedPlayer r(0, c.worker, [&c] {
      fake_host::state().request_mse = c.request_mse;
      fake_host::state().request_webcodecs = c.request_webcodecs;
    });
    auto ops = fake_host::ops();
    EXPECT_EQ(fake_host::calls("host_gl_context_create").size(), c.contexts_at_start);
    if (c.contexts_at_start) {
      auto request = std::find(ops.begin(), ops.end(), "host_loader_open");
      EXPECT_LT(request - ops.begin(), std::find(ops.begin(), ops.end(), "host_gl_context_create") - ops.begin());
    }
    r.packet(LP_ID_AVC_CONFIG, record);
    EXPECT_EQ(fake_host::calls("host_gl_context_create").size(), 1u) << "one context for the run";
    EXPECT_TRUE(lp_output_is_open(&r.player->output));

    // The next run sets its renderer up again, at its own start.
    lp_stop(r.player);
    EXPECT_EQ(fake_host::calls("host_gl_context_destroy").size(), 1u);
    lp_start(r.player, "http://127.0.0.1/live.flv", 0);
    r.packet(LP_ID_AVC_CONFIG, record);
    EXPECT_EQ(fake_host::calls("host_gl_context_create").size(), 2u);
  }
}

TEST(Routing, WorkerPathSendsPrefixedPacketsOneAtATime) {
  Routed r(true);
  lp_skip_error_frame(r.player);
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  r.packet(LP_ID_AVC_CONFIG, record);
  auto calls = fake_host::calls("host_worker_call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].text, "skip_error_frame");
  EXPECT_EQ(calls[1].text, "open_video_codec");
  EXPECT_EQ(calls[1].bytes, (Bytes{0, 0, 0, 27, 0xff, 0xff, 0xff, 0xf0})) << "the codec id and the skip-loop-filter level";

  r.packet(LP_ID_H264, {0, 0, 0, 1, 0x65, 0xaa}, 0x01020304, 1);
  r.packet(LP_ID_H264, {0, 0, 0, 1, 0x41}, 0x01020344, 0);
  r.packet(LP_ID_H264, {0, 0, 0, 1, 0x41}, 0x01020384, 0);
  for (int i = 0; i < 3; i++) lp_video_tick(r.player);  // two calls out at once: the third packet waits
  calls = fake_host::calls("host_worker_call");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].text, "decode_video_frame");
  // pts, dts, flags (a key picture), due in 0 ms (no buffering: due as it goes), then the access unit
  EXPECT_EQ(calls[2].bytes, (Bytes{1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x65, 0xaa}));
  EXPECT_EQ(calls[3].text, "decode_video_frame");
  EXPECT_EQ(r.player->run.video_bytes, 22 + 21) << "the prefix counts";
  EXPECT_EQ(r.player->run.worker_in_flight, 2);

  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", {}));  // no picture: one call fewer out, nothing shown
  EXPECT_EQ(r.player->run.worker_in_flight, 1);
  EXPECT_TRUE(fake_gl::state().uploads.empty());
  lp_video_tick(r.player);
  EXPECT_EQ(fake_host::calls("host_worker_call").size(), 5u);

  // A picture message: 4 x 2 pixels, 4:2:0, pts 77, from a decoder on one thread.
  Bytes reply = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 0, 0, 0, 0, 0, 0, 0, 77, 0, 0, 0, 1};
  for (int i = 0; i < 8 + 2 + 2; i++) reply.push_back(uint8_t(i));
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", reply));
  ASSERT_EQ(fake_gl::state().uploads.size(), 3u);
  EXPECT_EQ(fake_gl::state().uploads[0].pixels, (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(fake_gl::state().uploads[1].pixels, (Bytes{8, 9}));
  EXPECT_EQ(fake_gl::state().uploads[2].pixels, (Bytes{10, 11}));
  EXPECT_EQ(fake_host::calls("host_notice_picture").back().args[1], 77);

  lp_stop(r.player);
  EXPECT_EQ(fake_host::calls("host_worker_call").back().text, "close_video_codec");
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", reply));
  EXPECT_EQ(fake_gl::state().uploads.size(), 3u) << "a reply after stop is dropped";
  lp_start(r.player, "http://x", 0);
}

// A quick restart: the worker's answers to the ended run's calls arrive in the
// new run. They neither mark the new run's decoder open (which would skip its
// opening and its renderer) nor free its decode slot or show an old picture.
TEST(Routing, WorkerRepliesOfAnEndedRunDoNotCountForTheNext) {
  Routed r(true);
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  r.packet(LP_ID_AVC_CONFIG, record);
  r.packet(LP_ID_H264, {0, 0, 0, 1, 0x65, 0xaa}, 0, 1);
  lp_video_tick(r.player);  // open and decode are out, neither answered yet
  lp_stop(r.player);
  lp_start(r.player, "http://127.0.0.1/live.flv", 0);

  ASSERT_TRUE(fake_host::answer_worker("open_video_codec", {}));  // the ended run's answers
  Bytes picture = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                   0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1};
  picture.resize(picture.size() + 4 + 1 + 1, 7);
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", picture));
  EXPECT_EQ(r.player->worker_decoder_open, 0);
  EXPECT_TRUE(fake_host::calls("host_notice_picture").empty());

  size_t before = fake_host::calls("host_worker_call").size();
  r.packet(LP_ID_AVC_CONFIG, record);  // the new run's record opens the worker's decoder again
  auto calls = fake_host::calls("host_worker_call");
  ASSERT_GT(calls.size(), before);
  EXPECT_EQ(calls.back().text, "open_video_codec");
  ASSERT_TRUE(fake_host::answer_worker("open_video_codec", {}));
  EXPECT_EQ(r.player->worker_decoder_open, 1);

  r.packet(LP_ID_H264, {0, 0, 0, 1, 0x65, 0xbb}, 40, 1);
  lp_video_tick(r.player);
  ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", picture));
  EXPECT_EQ(fake_host::calls("host_notice_picture").size(), 1u) << "the new run's own picture is shown";
}

TEST(Routing, WorkerOpenErrorStopsVideo) {
  testing::internal::CaptureStdout();
  fake_host::reset();
  LpPlayer* p = lp_create();
  lp_use_worker(p, "");
  lp_start(p, "http://x", 0);
  const char error[] = "no such codec";
  on_open_video_codec(reinterpret_cast<const uint8_t*>(error), sizeof error, p, p->run.worker_first_call);
  int allowed = p->video_allowed;
  lp_stop(p);
  lp_destroy(p, 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(allowed, 0);
  EXPECT_NE(printed.find("on_open_video_codec error, no such codec\n"), std::string::npos);
}

// Worker replies are outside input: short, lying or random messages never make
// the renderer read past them.
TEST(Routing, MalformedWorkerRepliesAreDropped) {
  Routed r(true);
  Bytes record = lp_test::fixture_record("h264_aac.flv", LP_ID_AVC_CONFIG);
  r.packet(LP_ID_AVC_CONFIG, record);
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(av_new_packet(packet, 32), 0);
  // Each reply answers a decoding call of its own, as the worker's do.
  auto answer = [&](const Bytes& reply) {
    lp_worker_decode(r.player, packet, lp_now_us(), 0);
    ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", reply));
  };
  Bytes claims_big = {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0};  // 4096 x 4096 in a 40-byte reply
  claims_big.resize(40, 0);
  answer(claims_big);
  EXPECT_TRUE(fake_gl::state().uploads.empty());
  uint32_t seed = 5;
  for (int i = 0; i < 500; i++) {
    Bytes reply(size_t(seed % 200) + 2);  // longer than the one byte that says why no picture came
    for (auto& b : reply) b = uint8_t(seed = seed * 1103515245 + 12345);
    answer(reply);
    on_open_video_codec(reply.data(), int(reply.size()), r.player, r.player->run.worker_first_call);
  }
  av_packet_free(&packet);
  SUCCEED();
}

// A scaling list whose delta lies far outside -128..127 (fuzzing found the sum
// overflowing): the SPS is refused, so the record's size falls back.
TEST(Routing, SpsWithAnOutOfRangeScalingDeltaIsRefused) {
  std::string bits = "01100100" "00000000" "00101000";  // profile 100 (High), constraints, level 40
  bits += "1" "010" "1" "1" "0";                        // sps id 0, chroma 4:2:0, bit depths 8, no bypass
  bits += "1" "1";                                      // scaling matrices present; the first list present
  bits += std::string(31, '0') + "1" + std::string(30, '1') + "0";  // delta_scale: ue 2^32 - 3, se 2^31 - 1
  bits += std::string(64, '1');
  Bytes sps = {0x67};
  for (size_t at = 0; at + 8 <= bits.size(); at += 8) sps.push_back(uint8_t(std::stoi(bits.substr(at, 8), nullptr, 2)));
  int w = 0, h = 0;
  EXPECT_FALSE(lp_h264_sps_size(sps.data(), int(sps.size()), &w, &h));
}

TEST(Routing, SpsReaderSurvivesDamagedInput) {
  Bytes record = lp_test::fixture_record("bench_1080p_h264.flv", LP_ID_AVC_CONFIG);
  int w, h;
  ASSERT_TRUE(lp_avc_record_size(record.data(), int(record.size()), &w, &h));
  uint32_t seed = 11;
  for (int i = 0; i < 2000; i++) {
    Bytes damaged(record.begin(), record.begin() + long(seed % record.size()));
    for (int k = 0; k < 3 && !damaged.empty(); k++) {
      seed = seed * 1103515245 + 12345;
      damaged[seed % damaged.size()] = uint8_t(seed >> 16);
    }
    lp_avc_record_size(damaged.data(), int(damaged.size()), &w, &h);
    seed = seed * 1103515245 + 12345;
  }
  SUCCEED();
}
