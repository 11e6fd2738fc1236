// The video worker's side: its byte formats, and its decoder fed the packets
// the page's core sends it, against FFmpeg's own decoding.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstring>

#include "demux.h"
#include "fake_host.h"
#include "picture_rgba.h"
#include "test_support.h"
#include "video_worker.h"
#include "worker_message.h"

using lp_test::Bytes;

namespace {

std::string md5_hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  return lp_test::hex(Bytes(digest, digest + 16));
}

// A picture message as the host assembles it: the header, then each plane's
// rows packed from where the plan says (worker.js does the same).
Bytes pack(const uint8_t* header, const LpPlaneCopy planes[3], uint64_t size) {
  Bytes message(size_t(size), 0);
  std::memcpy(message.data(), header, kLpPictureMessageHeader);
  for (int i = 0; i < 3; i++) {
    for (int row = 0; row < planes[i].rows; row++) {
      const uint8_t* from = planes[i].data + size_t(row) * size_t(planes[i].stride);
      std::memcpy(message.data() + planes[i].offset + size_t(row) * size_t(planes[i].width), from, size_t(planes[i].width));
    }
  }
  return message;
}

// Calls an entry point with `bytes` as the host does: input first, then the call.
Bytes call(LpWorkerDecoder* w, int (*entry)(LpWorkerDecoder*, int), const Bytes& bytes) {
  uint8_t* input = lp_worker_input(w, int(bytes.size()));
  if (!bytes.empty()) std::memcpy(input, bytes.data(), bytes.size());
  int length = entry(w, int(bytes.size()));
  const uint8_t* reply = lp_worker_reply(w);
  if (length <= 0) return {};
  bool picture = entry == lp_worker_decode_video_frame || entry == lp_worker_set_view || entry == lp_worker_whole_picture;
  if (!picture) return Bytes(reply, reply + length);
  if (length == 1) return {};  // no picture (the byte says why)
  return pack(reply, lp_worker_reply_planes(w), uint64_t(length));
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace

namespace {

Bytes view_message(int width, int height, int scale_mode, int rotation, bool redraw) {
  Bytes m;
  for (uint32_t v : {uint32_t(width), uint32_t(height), uint32_t(scale_mode), uint32_t(rotation), 0u, 0u, 0u,
                     uint32_t(redraw)}) {
    Bytes field = be32(v);
    m.insert(m.end(), field.begin(), field.end());
  }
  return m;
}

// The packet behind its header; the time until it is due (here 40 ms late)
// is for the page's scheduling, and the decoder passes over it.
Bytes packet_message(const lp_test::Packet& p) {
  Bytes message = be32(uint32_t(p.pts));
  for (uint32_t v : {uint32_t(p.dts), uint32_t(p.flags & 1), uint32_t(-40)}) {
    Bytes field = be32(v);
    message.insert(message.end(), field.begin(), field.end());
  }
  message.insert(message.end(), p.data.begin(), p.data.end());
  return message;
}

}  // namespace

// Each format's plane layout in the picture message: where U and V start, how
// wide and tall the chroma planes are, and the rows packed without the stride.
TEST(WorkerMessage, PictureLayoutPerFormat) {
  struct Case {
    int format;
    int width, height;
    uint64_t v_at;  // offset of V after the header
    int chroma_width, chroma_height;
  };
  for (Case c : {Case{AV_PIX_FMT_YUV420P, 4, 2, 8 + 2, 2, 1}, Case{AV_PIX_FMT_YUVJ420P, 4, 2, 8 + 2, 2, 1},
                 Case{AV_PIX_FMT_YUV422P, 4, 2, 8 + 4, 2, 2}, Case{AV_PIX_FMT_YUVJ422P, 4, 2, 8 + 4, 2, 2},
                 Case{AV_PIX_FMT_YUV444P, 4, 2, 8 + 8, 4, 2}, Case{AV_PIX_FMT_YUVJ444P, 4, 2, 8 + 8, 4, 2},
                 Case{AV_PIX_FMT_YUV420P, 5, 3, 15 + 6, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height);
    // Planes stored with 3 bytes of padding per row; every byte tells its plane, row and column.
    const int pad = 3;
    Bytes planes[3];
    int widths[3] = {c.width, c.chroma_width, c.chroma_width};
    int heights[3] = {c.height, c.chroma_height, c.chroma_height};
    LpPicture picture{c.width, c.height, c.format, 0x0102030405LL, {}, {}, {}, {}, 0};
    for (int i = 0; i < 3; i++) {
      planes[i].assign(size_t((widths[i] + pad) * heights[i]), 0xee);
      for (int y = 0; y < heights[i]; y++) {
        for (int x = 0; x < widths[i]; x++) planes[i][size_t(y * (widths[i] + pad) + x)] = uint8_t(i * 64 + y * 8 + x);
      }
      picture.plane_width[i] = widths[i] + pad;
      picture.plane_height[i] = heights[i];
      picture.plane_data[i] = planes[i].data();
    }
    uint8_t head[kLpPictureMessageHeader];
    LpPlaneCopy plan[3];
    uint64_t size = lp_plan_picture_message(picture, head, plan);
    Bytes message = pack(head, plan, size);

    Bytes header = be32(uint32_t(c.format));
    for (uint32_t v : {uint32_t(c.width), uint32_t(c.height), uint32_t(c.chroma_width), uint32_t(c.chroma_height), 0u}) {
      Bytes field = be32(v);
      header.insert(header.end(), field.begin(), field.end());
    }
    for (uint8_t b : {0, 0, 0, 1, 2, 3, 4, 5}) header.push_back(b);  // pts, i64
    for (uint8_t b : {0, 0, 0, 0}) header.push_back(b);              // decoder threads: not said
    ASSERT_EQ(Bytes(message.begin(), message.begin() + kLpPictureMessageHeader), header);
    uint64_t u_at = uint64_t(c.width) * uint64_t(c.height);
    for (int i = 0; i < 3; i++) {
      uint64_t at = kLpPictureMessageHeader + (i == 0 ? 0 : i == 1 ? u_at : c.v_at);
      for (int y = 0; y < heights[i]; y++) {
        for (int x = 0; x < widths[i]; x++) {
          ASSERT_EQ(message[size_t(at) + size_t(y * widths[i] + x)], uint8_t(i * 64 + y * 8 + x))
              << "plane " << i << " row " << y << " column " << x;
        }
      }
    }

    LpPicture read{};
    ASSERT_TRUE(lp_read_picture_message(message.data(), int(message.size()), &read));
    EXPECT_EQ(read.pts, 0x0102030405LL);
    EXPECT_EQ(read.plane_data[1] - read.plane_data[0], int64_t(u_at));
    EXPECT_EQ(read.plane_data[2] - read.plane_data[0], int64_t(c.v_at));
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(read.plane_width[i], widths[i]);
      EXPECT_EQ(read.plane_height[i], heights[i]);
    }
    EXPECT_FALSE(lp_read_picture_message(message.data(), int(message.size()) - 1, &read)) << "one byte short";
  }
}

// The worker decodes the Annex-B access units behind their 16-byte headers,
// exactly as the page's core sends them, into FFmpeg's own pictures.
TEST(WorkerDecoder, PicturesMatchFfmpegDecoding) {
  struct Case {
    const char* name;
    uint32_t codec_id;  // FFmpeg's
    int frame_id;       // the demultiplexer's
    size_t held_back;   // pictures a reordering decoder still holds when the stream ends
  };
  for (Case c : {Case{"h264_bframes.flv", 27, LP_ID_H264, 2}, Case{"hevc_aac.flv", 173, LP_ID_H265, 0}}) {
    SCOPED_TRACE(c.name);
    LpWorkerDecoder* w = lp_worker_create();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(call(w, lp_worker_open_video_codec, be32(c.codec_id)), Bytes{});
    std::vector<std::string> md5s;
    for (const lp_test::Packet& p : lp_test::demux_fixture(c.name)) {
      if (p.id != c.frame_id) continue;
      Bytes reply = call(w, lp_worker_decode_video_frame, packet_message(p));
      LpPicture picture{};
      if (reply.empty()) continue;
      ASSERT_TRUE(lp_read_picture_message(reply.data(), int(reply.size()), &picture));
      md5s.push_back(md5_hex(reply.data() + kLpPictureMessageHeader, reply.size() - kLpPictureMessageHeader));
    }
    call(w, lp_worker_close_video_codec, {});
    lp_worker_release(w);

    std::vector<std::string> expected = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.name));
    ASSERT_EQ(md5s.size() + c.held_back, expected.size());
    for (size_t i = 0; i < md5s.size(); i++) ASSERT_EQ(md5s[i], expected[i]) << "picture " << i;
  }
}

// The worker reopens its decoder with frame threads at the next key picture
// once asked to: its pictures stay FFmpeg's across the switch (a camera's
// stream of reference pictures: one thread holds none back, so none is lost),
// and each reply says how many threads decode.
TEST(WorkerDecoder, SwitchesToThreadsAtAKeyPictureKeepingFfmpegsPictures) {
  fake_host::reset();
  fake_host::state().hardware_threads = 2;
  LpWorkerDecoder* w = lp_worker_create();
  ASSERT_EQ(call(w, lp_worker_open_video_codec, be32(173)), Bytes{});
  std::vector<std::string> md5s;
  std::vector<int> threads;
  int sent = 0;
  for (const lp_test::Packet& p : lp_test::demux_fixture("hevc_aac.flv")) {
    if (p.id != LP_ID_H265) continue;
    if (++sent == 10) w->decoder.threads.wanted = 2;  // as if one thread had fallen behind
    Bytes reply = call(w, lp_worker_decode_video_frame, packet_message(p));
    if (reply.empty()) continue;
    LpPicture picture{};
    ASSERT_TRUE(lp_read_picture_message(reply.data(), int(reply.size()), &picture));
    md5s.push_back(md5_hex(reply.data() + kLpPictureMessageHeader, reply.size() - kLpPictureMessageHeader));
    threads.push_back(picture.decoder_threads);
  }
  // Pictures converted for a view say it too.
  call(w, lp_worker_set_view, view_message(64, 36, 0, 0, false));
  std::vector<lp_test::Packet> packets = lp_test::demux_fixture("hevc_aac.flv");
  auto key = std::find_if(packets.begin(), packets.end(), [](const lp_test::Packet& p) { return p.id == LP_ID_H265; });
  ASSERT_NE(key, packets.end());
  Bytes rgba = call(w, lp_worker_decode_video_frame, packet_message(*key));
  LpPicture converted{};
  ASSERT_TRUE(lp_read_picture_message(rgba.data(), int(rgba.size()), &converted));
  EXPECT_EQ(converted.format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(converted.decoder_threads, 2);
  lp_worker_release(w);
  std::vector<std::string> expected = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path("hevc_aac.flv"));
  ASSERT_EQ(md5s.size() + 1, expected.size()) << "two threads hold the last picture back";
  for (size_t i = 0; i < md5s.size(); i++) ASSERT_EQ(md5s[i], expected[i]) << "picture " << i;
  EXPECT_EQ(threads.front(), 1);
  EXPECT_EQ(threads.back(), 2);
}

TEST(WorkerDecoder, RepliesAnOpenErrorAsText) {
  LpWorkerDecoder* w = lp_worker_create();
  Bytes reply = call(w, lp_worker_open_video_codec, be32(0x7fff));  // no such codec
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply.back(), 0) << "NUL-terminated";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())).rfind("Codec ", 0), 0u);
  EXPECT_FALSE(call(w, lp_worker_open_video_codec, {0, 0}).empty()) << "a short call";
  EXPECT_EQ(call(w, lp_worker_decode_video_frame, be32(0)), Bytes{}) << "no decoder, no picture";
  lp_worker_release(w);
}

namespace {



}  // namespace

// Told the view, the worker sends RGBA pictures laid out for it: the same
// pixels the page would make of the YUV picture, the last picture again for a
// new view, and the whole picture for a screenshot.
TEST(WorkerDecoder, ConvertsPicturesForTheViewOnceToldIt) {
  LpWorkerDecoder* w = lp_worker_create();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(call(w, lp_worker_open_video_codec, be32(27)), Bytes{});
  EXPECT_EQ(call(w, lp_worker_whole_picture, {}), Bytes{}) << "no picture yet";
  std::vector<lp_test::Packet> packets;
  for (const lp_test::Packet& p : lp_test::demux_fixture("h264_bframes.flv")) {
    if (p.id == LP_ID_H264) packets.push_back(p);
  }
  size_t next = 0;
  Bytes yuv;
  while (yuv.empty() && next < packets.size()) yuv = call(w, lp_worker_decode_video_frame, packet_message(packets[next++]));
  LpPicture decoded{};
  ASSERT_TRUE(lp_read_picture_message(yuv.data(), int(yuv.size()), &decoded));
  ASSERT_NE(decoded.format, AV_PIX_FMT_RGBA) << "planes as decoded until a view is set";

  // A box of 160 x 160, smaller than the picture, showing it whole: bars above and below.
  LpViewLayout view{160, 160, 1, 0, {0, 0, 0}};
  Bytes again = call(w, lp_worker_set_view, view_message(160, 160, 1, 0, true));
  LpPicture redrawn{};
  ASSERT_TRUE(lp_read_picture_message(again.data(), int(again.size()), &redrawn));
  ASSERT_EQ(redrawn.format, AV_PIX_FMT_RGBA);
  LpCanvasRect rect = lp_view_rect(view, decoded);
  EXPECT_EQ(rect.width, 160);
  EXPECT_LT(rect.height, 160);
  EXPECT_EQ((std::vector<int>{redrawn.placed[0], redrawn.placed[1], redrawn.placed[2], redrawn.placed[3]}),
            (std::vector<int>{rect.x, rect.y, rect.width, rect.height}));
  EXPECT_EQ(redrawn.width, decoded.width) << "the decoded size stays in the message";
  EXPECT_EQ(redrawn.pts, decoded.pts);
  Bytes page(size_t(rect.width) * size_t(rect.height) * 4);
  EXPECT_EQ(decoded.colour, kLpBt601Limited) << "an untagged SD picture, as the message says";
  lp_picture_to_view_rgba(&decoded, view, decoded.colour, rect, page.data());
  EXPECT_EQ(Bytes(again.begin() + kLpPictureMessageHeader, again.end()), page);
  EXPECT_EQ(call(w, lp_worker_set_view, view_message(160, 160, 1, 0, false)), Bytes{}) << "no redraw asked for";

  Bytes rgba;
  while (rgba.empty() && next < packets.size()) rgba = call(w, lp_worker_decode_video_frame, packet_message(packets[next++]));
  LpPicture next_picture{};
  ASSERT_TRUE(lp_read_picture_message(rgba.data(), int(rgba.size()), &next_picture));
  EXPECT_EQ(next_picture.format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(rgba.size(), size_t(kLpPictureMessageHeader) + page.size()) << "smaller than the picture's planes";
  EXPECT_LT(rgba.size(), yuv.size());
  EXPECT_FALSE(lp_read_picture_message(rgba.data(), int(rgba.size()) - 1, &next_picture)) << "one byte short";

  Bytes whole = call(w, lp_worker_whole_picture, {});
  LpPicture shot{};
  ASSERT_TRUE(lp_read_picture_message(whole.data(), int(whole.size()), &shot));
  EXPECT_EQ((std::vector<int>{shot.placed[0], shot.placed[1], shot.placed[2], shot.placed[3]}),
            (std::vector<int>{0, 0, decoded.width, decoded.height}));
  lp_worker_release(w);
}

// A camera set up anew with the other codec: the page asks the worker to
// open its decoder again for each new record, which the worker does at the
// new stream's key picture; every picture of both parts is FFmpeg's.
TEST(WorkerDecoder, ANewConfigurationOpensTheDecoderAnewAtTheNextKeyPicture) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  for (Case c : {Case{"codec_change_h264_hevc.flv", "h264_aac.flv", "quads_hevc.flv"},
                 Case{"codec_change_hevc_h264.flv", "quads_hevc.flv", "h264_aac.flv"}}) {
    SCOPED_TRACE(c.name);
    LpWorkerDecoder* w = lp_worker_create();
    ASSERT_NE(w, nullptr);
    std::vector<std::string> md5s;
    for (const lp_test::Packet& p : lp_test::demux_fixture(c.name)) {
      if (p.id == LP_ID_AVC_CONFIG || p.id == LP_ID_HEVC_CONFIG) {
        EXPECT_EQ(call(w, lp_worker_open_video_codec, be32(p.id == LP_ID_AVC_CONFIG ? 27 : 173)), Bytes{});
        continue;
      }
      if (p.id != LP_ID_H264 && p.id != LP_ID_H265) continue;
      Bytes reply = call(w, lp_worker_decode_video_frame, packet_message(p));
      if (!reply.empty()) md5s.push_back(md5_hex(reply.data() + kLpPictureMessageHeader, reply.size() - kLpPictureMessageHeader));
    }
    lp_worker_release(w);
    std::vector<std::string> expected = lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.first));
    for (const std::string& md5 : lp_test::ffmpeg_frame_md5s(lp_test::fixture_path(c.second))) expected.push_back(md5);
    ASSERT_EQ(md5s.size(), expected.size());
    for (size_t i = 0; i < md5s.size(); i++) ASSERT_EQ(md5s[i], expected[i]) << "picture " << i;
  }
}

// Every decoding call is answered: a picture, one byte that says why none
// came, or (with no decoder) a failure whose reply is the reason.
TEST(WorkerDecoder, SaysWhyNoPictureCameAndFailsWithoutADecoder) {
  LpWorkerDecoder* w = lp_worker_create();
  ASSERT_NE(w, nullptr);
  std::vector<lp_test::Packet> packets;
  for (const lp_test::Packet& p : lp_test::demux_fixture("h264_aac.flv")) {
    if (p.id == LP_ID_H264) packets.push_back(p);
  }
  ASSERT_GT(packets.size(), 2u);
  Bytes message = packet_message(packets[0]);
  uint8_t* input = lp_worker_input(w, int(message.size()));
  std::memcpy(input, message.data(), message.size());
  int length = lp_worker_decode_video_frame(w, int(message.size()));
  ASSERT_LT(length, 0) << "no decoder open: the call fails";
  EXPECT_STREQ(reinterpret_cast<const char*>(lp_worker_reply(w)), "the video decoder failed");

  ASSERT_EQ(call(w, lp_worker_open_video_codec, be32(27)), Bytes{});
  message = packet_message(packets[1]);  // a picture that refers to the key picture never sent
  input = lp_worker_input(w, int(message.size()));
  std::memcpy(input, message.data(), message.size());
  ASSERT_EQ(lp_worker_decode_video_frame(w, int(message.size())), 1);
  uint8_t why = lp_worker_reply(w)[0];
  EXPECT_TRUE(why == kLpNoPictureNoKey || why == kLpNoPictureRefused) << int(why);
  EXPECT_FALSE(call(w, lp_worker_decode_video_frame, packet_message(packets[0])).empty()) << "the key picture shows";
  lp_worker_release(w);
}

// The worker's decoder takes the player's skip-loop-filter level, which the
// page sends behind the codec id (a caller that sends the id alone gets none skipped).
TEST(WorkerDecoder, OpensWithTheSkipLoopFilterLevelItIsGiven) {
  for (auto [message, level] : {std::pair{lp_test::concat({be32(27), be32(AVDISCARD_ALL)}), int(AVDISCARD_ALL)},
                                std::pair{be32(27), int(AVDISCARD_NONE)}}) {
    LpWorkerDecoder* w = lp_worker_create();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(call(w, lp_worker_open_video_codec, message), Bytes{});
    ASSERT_NE(w->decoder.context, nullptr);
    EXPECT_EQ(w->decoder.context->skip_loop_filter, level);
    lp_worker_release(w);
  }
}
