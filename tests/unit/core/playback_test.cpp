// Playback through the whole core: reader, routing, queues, the video tick,
// real FFmpeg decoding and the renderer's texture uploads (fake GL), and the
// audio pull; compared with FFmpeg's own decoding of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "player.h"
#include "output.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

struct Picture {
  int width, height;
  std::string md5;  // of the visible planes packed like FFmpeg's rawvideo
  int64_t pts;
};

std::string md5_hex(const Bytes& bytes) {
  uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), bytes.size());
  return lp_test::hex(Bytes(digest, digest + 16));
}

// A started player on a fake canvas, with the wall clock under the test's control.
struct Playback {
  LpPlayer* player;
  std::vector<Picture> pictures;
  std::string printed;

  explicit Playback(int buffer_time_ms, bool capture = true) {
    fake_host::reset();
    fake_gl::reset();
    player = lp_create();
    lp_set_buffer_time(player, buffer_time_ms);
    if (capture) testing::internal::CaptureStdout();
    lp_set_view(player, "video1", 0);
    lp_start(player, "http://127.0.0.1/live.flv", 0);
  }
  ~Playback() {
    lp_stop(player);
    lp_destroy(player, 0);
    finish();
  }
  void finish() {
    if (!captured_) {
      captured_ = true;
      printed = testing::internal::GetCapturedStdout();
    }
  }
  void feed(const Bytes& bytes) { lp_on_data(player, 2, bytes.data(), int(bytes.size())); }
  void step(double ms) { fake_host::state().clock_ms += ms; }
  // One video tick; collects the picture it presented, if any.
  void tick() {
    size_t before = fake_gl::state().uploads.size();
    lp_video_tick(player);
    const auto& uploads = fake_gl::state().uploads;
    // Three planes a picture; a tick may show several (a decoder drained as it is reopened).
    for (size_t at = before; at + 3 <= uploads.size(); at += 3) collect(&uploads[at]);
  }
  void collect(const fake_gl::TextureUpload* planes) {
    const LpOutput& out = player->output;
    int w = out.picture_width, h = out.picture_height;
    int cw = (w + 1) / 2, ch = h / 2;
    Bytes packed;
    int widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
    for (int i = 0; i < 3; i++) {
      for (int y = 0; y < heights[i]; y++) {
        const uint8_t* row = planes[i].pixels.data() + size_t(y) * size_t(planes[i].width);
        packed.insert(packed.end(), row, row + widths[i]);
      }
    }
    auto presented = fake_host::calls("host_notice_picture");
    pictures.push_back({w, h, md5_hex(packed), presented.empty() ? -1 : presented.back().args[1]});
  }
  // Core output is captured from creation until finish(); assertions come after
  // it, since the test framework reports failures on the same stream.
  // Ticks every 10 ms until the video queue is empty.
  void run_video() {
    for (int guard = 0; guard < 100000 && player->video_queue.packet_count > 0; guard++) {
      step(10);
      tick();
    }
  }
  bool captured_ = false;
};

}  // namespace

TEST(Playback, PicturesMatchFfmpegDecoding) {
  struct Case {
    const char* name;
    int held_back;  // pictures a reordering decoder keeps when the stream just ends
  };
  for (Case c : {Case{"h264_aac.flv", 0}, Case{"hevc_aac.flv", 0}, Case{"h264_bframes.flv", 2},
                 Case{"size_change.flv", 0}, Case{"h264_only.flv", 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.name));
    Playback play(0);
    play.feed(lp_test::read_file(lp_test::fixture_path(c.name)));
    play.run_video();
    play.finish();
    ASSERT_GE(play.pictures.size() + size_t(c.held_back), expected.size());
    ASSERT_LE(play.pictures.size(), expected.size());
    for (size_t i = 0; i < play.pictures.size(); i++) {
      ASSERT_EQ(play.pictures[i].md5, expected[i]) << "picture " << i;
    }
  }
}

// Where one thread cannot keep up the decoder is reopened with frame threads
// at the next key picture: the pictures across the switch are FFmpeg's, none
// lost, repeated or broken (what the old decoder still held is drained first).
TEST(Playback, SwitchingToThreadsAtAKeyPictureKeepsFfmpegsPictures) {
  struct Case {
    const char* name;
    int held_back;  // pictures a reordering decoder keeps when the stream just ends, with two threads
  };
  for (Case c : {Case{"hevc_aac.flv", 1}, Case{"h264_bframes.flv", 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.name));
    Playback play(0);
    fake_host::state().hardware_threads = 2;
    play.feed(lp_test::read_file(lp_test::fixture_path(c.name)));
    for (int i = 0; i < 10; i++) {
      play.step(10);
      play.tick();
    }
    EXPECT_EQ(play.player->run.decoder_threads, 1) << "one thread to begin with";
    play.player->video.threads.wanted = 2;  // as if one thread had fallen behind
    play.run_video();
    lp_stats_tick(play.player);
    play.finish();
    EXPECT_NE(play.printed.find("video decoding with 2 threads\n"), std::string::npos);
    EXPECT_EQ(fake_host::calls("host_notice_stats").back().args[8], 2) << "the stats say how many threads decode";
    ASSERT_GE(play.pictures.size() + size_t(c.held_back), expected.size());
    ASSERT_LE(play.pictures.size(), expected.size());
    for (size_t i = 0; i < play.pictures.size(); i++) {
      ASSERT_EQ(play.pictures[i].md5, expected[i]) << "picture " << i;
    }
  }
}

TEST(Playback, SizeChangeIsAnnouncedAndLaidOutAgain) {
  Playback play(0);
  play.feed(lp_test::read_file(lp_test::fixture_path("size_change.flv")));
  play.run_video();
  play.finish();
  auto infos = fake_host::calls("host_notice_video_info");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].args[1], 320);
  EXPECT_EQ(infos[0].args[2], 240);
  EXPECT_EQ(infos[0].text, "h264");
  EXPECT_EQ(infos[1].args[1], 480);
  EXPECT_EQ(infos[1].args[2], 360);
  EXPECT_NE(play.printed.find("Video size change:480 x 360\n"), std::string::npos);
  EXPECT_NE(play.printed.find("video info codec=h264 w=320 h=240 f=0\n"), std::string::npos);
}

// 10-bit HEVC is brought to 8 bits (each sample's top eight bits) before drawing.
TEST(Playback, Main10PicturesAreConvertedToEightBits) {
  std::string path = lp_test::fixture_path("hevc_main10.flv");
  std::string raw = lp_test::temp_path("main10.yuv");
  lp_test::run(std::string(LP_FFMPEG_BIN) + "/ffmpeg -v error -y -i " + path +
               " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p10le " + raw);
  Bytes ten_bit = lp_test::read_file(raw);
  const size_t frame_samples = 320 * 240 * 3 / 2;
  ASSERT_EQ(ten_bit.size() % (frame_samples * 2), 0u);
  std::vector<std::string> expected;
  for (size_t f = 0; f < ten_bit.size() / (frame_samples * 2); f++) {
    Bytes eight(frame_samples);
    for (size_t i = 0; i < frame_samples; i++) {
      size_t at = (f * frame_samples + i) * 2;
      eight[i] = uint8_t((ten_bit[at] | (ten_bit[at + 1] << 8)) >> 2);
    }
    expected.push_back(md5_hex(eight));
  }
  Playback play(0);
  play.feed(lp_test::read_file(path));
  play.run_video();
  play.finish();
  ASSERT_EQ(play.pictures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(play.pictures[i].md5, expected[i]) << "picture " << i;
}

// A key under which no picture decodes for 5 s is doubted once, and playback
// goes on; the right key never is.
TEST(Playback, AWrongKeyIsToldOnceAndPlaybackGoesOn) {
  std::string plain = lp_test::fixture_path("h264_aac.flv");
  std::string encrypted = lp_test::temp_path("wrong_key.flv");
  lp_test::run(lp_test::bin_dir() + "/flv-encrypt --key 0123456789abcdef " + plain + " " + encrypted);
  for (const char* key : {"fedcba9876543210", "0123456789abcdef"}) {
    SCOPED_TRACE(key);
    bool right = std::strcmp(key, "0123456789abcdef") == 0;
    Playback play(0);
    lp_set_crypto_key(play.player, key);
    play.feed(lp_test::read_file(encrypted));
    for (int guard = 0; guard < 1000 && play.player->video_queue.packet_count > 0; guard++) {
      play.step(200);  // 50 pictures over 10 s
      play.tick();
    }
    play.finish();
    auto warnings = fake_host::calls("host_notice_warning");
    ASSERT_EQ(warnings.size(), right ? 0u : 1u);
    if (!right) {
      EXPECT_EQ(warnings[0].text, "no picture could be decoded \u2014 is the key right?");
      EXPECT_EQ(warnings[0].args[1], kLpBadKey);
      EXPECT_NE(play.printed.find("no picture could be decoded"), std::string::npos);
      EXPECT_TRUE(play.player->started) << "playback goes on";
    }
    EXPECT_TRUE(fake_host::calls("host_notice_error").empty());
  }
}

// A camera set up anew with the other codec (a new configuration record,
// timestamps going on): the decoder is opened anew at the new stream's key
// picture, every picture of both parts is FFmpeg's, and the video
// information names the new codec and size.
TEST(Playback, ACodecChangeOpensTheDecoderAnewAtItsKeyPicture) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
    const char* codecs[2];
    int sizes[2][2];
  };
  for (Case c : {Case{"codec_change_h264_hevc.flv", "h264_aac.flv", "quads_hevc.flv", {"h264", "hevc"}, {{320, 240}, {640, 360}}},
                 Case{"codec_change_hevc_h264.flv", "quads_hevc.flv", "h264_aac.flv", {"hevc", "h264"}, {{640, 360}, {320, 240}}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.first));
    for (const std::string& md5 : lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.second))) expected.push_back(md5);
    Playback play(0);
    play.feed(lp_test::read_file(lp_test::fixture_path(c.name)));
    play.run_video();
    play.finish();
    ASSERT_EQ(play.pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(play.pictures[i].md5, expected[i]) << "picture " << i;
    auto infos = fake_host::calls("host_notice_video_info");
    ASSERT_EQ(infos.size(), 2u);
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(infos[size_t(i)].text, c.codecs[i]);
      EXPECT_EQ(infos[size_t(i)].args[1], c.sizes[i][0]);
      EXPECT_EQ(infos[size_t(i)].args[2], c.sizes[i][1]);
    }
    EXPECT_NE(play.printed.find(std::string("video decoder opened anew for ") + c.codecs[1]), std::string::npos);
    EXPECT_TRUE(fake_host::calls("host_notice_warning").empty());
  }
}
