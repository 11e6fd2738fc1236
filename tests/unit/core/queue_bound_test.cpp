// The packet queues' bound: past a stream time or a byte size a queue sheds
// from its front (video to its next key picture, audio its oldest frames), a
// player says so once with a typed warning, and a stream that fills its
// queues leaves the other players of the core alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "exports.h"
#include "fake_host.h"
#include "packet_queue.h"
#include "player.h"
#include "results.h"
#include "started_player.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

struct QueuePacket {
  int64_t dts;
  int size;
  bool key;
};

// Puts the packets into a fresh queue with `bound` and hands the queue to `check`.
void with_queue(const LpQueueBound& bound, const std::vector<QueuePacket>& packets,
                const std::function<void(LpPacketQueue&)>& check) {
  LpPacketQueue q;
  ASSERT_TRUE(lp_queue_init(&q));
  lp_queue_reset(&q);
  q.bound = bound;
  for (const QueuePacket& in : packets) {
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, in.size);
    p->dts = in.dts;
    p->flags = in.key ? AV_PKT_FLAG_KEY : 0;
    lp_queue_put(&q, p);
    av_packet_free(&p);
    EXPECT_TRUE(bound.max_ms == 0 || q.held_ms <= bound.max_ms) << "after dts " << in.dts;
    EXPECT_TRUE(bound.max_bytes == 0 || q.byte_total <= bound.max_bytes) << "after dts " << in.dts;
  }
  check(q);
  lp_queue_destroy(&q);
}

// `seconds` of pictures 40 ms apart, a key picture every `gop`, from `first_dts`.
std::vector<QueuePacket> pictures(double seconds, int gop, int size, int64_t first_dts = 0) {
  std::vector<QueuePacket> out;
  for (int i = 0; i * 40 < seconds * 1000; i++) out.push_back({first_dts + i * 40, size, i % gop == 0});
  return out;
}

// What the queue holds, front to back, taken out.
std::vector<QueuePacket> drain(LpPacketQueue& q) {
  std::vector<QueuePacket> out;
  AVPacket* p = av_packet_alloc();
  while (lp_queue_get(&q, p) == 1) {
    out.push_back({p->dts, p->size, (p->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(p);
  }
  av_packet_free(&p);
  return out;
}

}  // namespace

TEST(QueueBound, ShedsFromTheFrontAsEachKindMust) {
  struct Case {
    const char* name;
    LpQueueBound bound;
    std::vector<QueuePacket> packets;
    bool sheds;
    bool front_is_key;  // what is left starts with a key picture
  };
  std::vector<QueuePacket> zero_stamped(500, QueuePacket{0, 1000, false});
  for (size_t i = 0; i < zero_stamped.size(); i += 25) zero_stamped[i].key = true;
  std::vector<QueuePacket> jump = pictures(2, 25, 100);
  for (QueuePacket p : pictures(2, 25, 100, 3 * 3600 * 1000)) jump.push_back(p);
  std::vector<Case> cases = {
      {"video past its time", {2000, 0, true}, pictures(20, 25, 100), true, true},
      {"video past its bytes", {0, 60000, true}, pictures(20, 25, 1000), true, true},
      {"video stamped 0 throughout: its bytes bound it", {2000, 100000, true}, zero_stamped, true, true},
      {"audio past its time", {2000, 0, false}, pictures(20, 1000, 100), true, false},
      {"within the bound", {20000, 1 << 20, true}, pictures(10, 25, 100), false, true},
      {"a timestamp jump of three hours is not time held", {10000, 0, true}, jump, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_queue(c.bound, c.packets, [&](LpPacketQueue& q) {
      EXPECT_EQ(q.shed_count > 0, c.sheds);
      int32_t bytes = q.byte_total;
      int count = q.packet_count;
      int64_t last = q.last_dts;
      std::vector<QueuePacket> left = drain(q);
      ASSERT_FALSE(left.empty());
      EXPECT_EQ(int(left.size()), count);
      int32_t counted = 0;
      for (const QueuePacket& p : left) counted += p.size + 8;
      EXPECT_EQ(counted, bytes) << "the byte total is what the queue holds";
      EXPECT_EQ(left.back().dts, last) << "the newest packet stays";
      EXPECT_EQ(int(left.size()) + q.shed_count, int(c.packets.size())) << "every packet is kept or shed";
      if (c.front_is_key) {
        EXPECT_TRUE(left.front().key);
      }
      EXPECT_EQ(q.held_ms, 0);
    });
  }
}

// A picture too large for the bound on its own empties a video queue: the
// pictures after it need their key picture and wait for the next one.
TEST(QueueBound, AnEmptiedVideoQueueWaitsForTheNextKeyPicture) {
  std::vector<QueuePacket> packets = {{0, 100, true}, {40, 100, false}, {80, 5000, false},
                                      {120, 100, false}, {160, 100, false}, {200, 100, true}, {240, 100, false}};
  with_queue({0, 1000, true}, packets, [&](LpPacketQueue& q) {
    std::vector<QueuePacket> left = drain(q);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].dts, 200);
    EXPECT_TRUE(left[0].key);
    EXPECT_EQ(left[1].dts, 240);
    EXPECT_EQ(q.shed_count, 5);
  });
}

namespace {

// Two players of one core, played in step on a simulated clock: `good` gets
// a live stream as it is sent; `bad` gets the same stream marked on demand
// (its metadata says it is a file: no catch-up to the live edge) and ten
// times as fast as it plays, as a file served at the network's speed is.
struct TwoTiles {
  StartedPlayer bad{500, false, [] { fake_host::state().script_data_answer = 1; }};
  LpPlayer* good = nullptr;
  int64_t bad_peak_bytes = 0;
  int64_t bad_peak_held_ms = 0;
  int64_t bad_audio_frames = 0;

  TwoTiles() {
    good = lp_create();
    lp_set_buffer_time(good, 500);
    lp_set_view(good, "video2", 0);
    lp_start(good, "http://127.0.0.1/live2.flv", 0);
  }
  ~TwoTiles() {
    lp_stop(good);
    lp_destroy(good, 0);
  }

  void play(double seconds) {
    std::vector<lp_test::SourceTag> source = lp_test::live_source("h264_aac.flv", seconds);
    std::vector<lp_test::SourceTag> file = lp_test::live_source("h264_aac.flv", seconds * 10);
    lp_test::FlvBuilder header;
    header.tag(18, 0, {2, 0, 10, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'});  // metadata: on demand
    lp_on_data(bad.player, 2, header.bytes.data(), int(header.bytes.size()));
    lp_on_data(good, 2, header.bytes.data(), 13);
    std::vector<float> left(480), right(480);
    size_t next = 0, next_file = 0;
    for (int step = 0; step * 10 < seconds * 1000; step++) {
      bad.step(10);
      auto sent = [](const std::vector<lp_test::SourceTag>& tags, size_t& at, double until) {
        Bytes chunk;
        for (; at < tags.size() && tags[at].sent_ms <= until; at++) {
          Bytes one = lp_test::tag_bytes(tags[at]);
          chunk.insert(chunk.end(), one.begin(), one.end());
        }
        return chunk;
      };
      Bytes live = sent(source, next, step * 10);
      Bytes fast = sent(file, next_file, step * 100);
      if (!live.empty()) lp_on_data(good, 2, live.data(), int(live.size()));
      if (!fast.empty()) lp_on_data(bad.player, 2, fast.data(), int(fast.size()));
      for (LpPlayer* p : {bad.player, good}) {
        lp_video_tick(p);
        int frames = lp_audio_pull(p, left.data(), right.data(), 480);
        if (p == bad.player && frames > 0) bad_audio_frames += frames;
        if (step % 100 == 0) lp_stats_tick(p);
      }
      bad_peak_bytes = std::max<int64_t>(bad_peak_bytes, bad.player->video_queue.byte_total);
      bad_peak_held_ms = std::max(bad_peak_held_ms, bad.player->video_queue.held_ms);
    }
  }

  static std::vector<fake_host::Call> notices(const char* op, LpPlayer* p) {
    std::vector<fake_host::Call> out;
    for (const fake_host::Call& c : fake_host::calls(op)) {
      if (c.args.at(0) == int64_t(reinterpret_cast<intptr_t>(p))) out.push_back(c);
    }
    return out;
  }
};

}  // namespace

// A stream that arrives far faster than it plays (before the bound, also
// video stamped far ahead of its audio) used to grow the queue by seconds of
// stream every second. Now the queue stays within its bound, the player
// warns once, its sound plays on, and the other player of the core plays as
// if nothing happened.
TEST(QueueBound, AStreamFasterThanItPlaysStaysBoundedAndTheOtherTilePlays) {
  testing::internal::CaptureStdout();
  TwoTiles tiles;
  tiles.play(40);
  std::string printed = testing::internal::GetCapturedStdout();

  LpQueueBound bound = lp_video_queue_bound(500);
  EXPECT_LE(tiles.bad_peak_held_ms, bound.max_ms);
  EXPECT_GE(tiles.bad_peak_held_ms, bound.max_ms - 2000) << "the bound, not something else, held it";
  EXPECT_LE(tiles.bad_peak_bytes, bound.max_bytes);
  std::vector<fake_host::Call> warnings;
  for (const fake_host::Call& c : TwoTiles::notices("host_notice_warning", tiles.bad.player)) {
    if (c.args.at(1) == kLpQueueFull) warnings.push_back(c);
  }
  ASSERT_EQ(warnings.size(), 1u) << "one warning a run";
  EXPECT_NE(warnings[0].text.find(" queue passed 15 s or "), std::string::npos) << warnings[0].text;
  EXPECT_NE(printed.find(warnings[0].text), std::string::npos) << "and says it in the log";
  EXPECT_LE(tiles.bad.player->audio_queue.held_ms, lp_audio_queue_bound(500).max_ms);
  EXPECT_TRUE(TwoTiles::notices("host_notice_error", tiles.bad.player).empty());
  EXPECT_GE(tiles.bad_audio_frames, int64_t(48000 * 38 * 0.8)) << "its sound plays on";

  EXPECT_TRUE(TwoTiles::notices("host_notice_warning", tiles.good).empty());
  EXPECT_TRUE(TwoTiles::notices("host_notice_error", tiles.good).empty());
  EXPECT_GE(TwoTiles::notices("host_notice_picture", tiles.good).size(), size_t(25 * 38 * 0.8)) << "the other tile plays";
  EXPECT_LE(tiles.good->video_queue.held_ms, 1000);
}
