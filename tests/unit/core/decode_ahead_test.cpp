// Decoding ahead of showing: with a buffer time, packets go to the decoders
// up to the buffer time before they are due and their pictures wait, in
// order, until the pacing clock reaches them; a picture slow to decode then
// leaves no gap. Without a buffer time each picture is shown as decoded.
// The fixture: 320 x 240 H.264 without audio (the wall clock paces video),
// 25 pictures a second, key pictures at 0 and 1000 ms.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cstdint>
#include <functional>

#include "held_pictures.h"
#include "started_player.h"
#include "video_clock.h"
#include "worker_message.h"

namespace {

// The time (fake wall clock, ms) and pts of each picture shown.
struct Shown {
  double at_ms;
  int64_t pts;
};

// A stand-in for the worker's decoder: each packet sent gives a small picture
// of its pts, answered in order; a key picture after the first takes
// `slow_ms` to come back.
size_t decode_calls() {
  auto calls = fake_host::calls("host_worker_call");
  return size_t(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.text == "decode_video_frame"; }));
}

struct SlowWorker {
  double slow_ms;
  size_t earlier = decode_calls();  // calls made before it took over, not its to answer
  size_t answered = 0;
  double busy_until_ms = 0;
  std::vector<LpWorkerPacketHeader> sent;  // headers of the decoding calls, in order
  std::vector<double> sent_at_ms;
  std::vector<double> clock_at_ms;  // the pacing clock as each went

  void answer(LpPlayer* player, double now_ms) {
    size_t n = 0;
    for (const fake_host::Call& c : fake_host::calls("host_worker_call")) {
      if (c.text != "decode_video_frame") continue;
      if (n++ < earlier + sent.size()) continue;
      sent.push_back(lp_read_worker_packet_header(c.bytes.data()));
      sent_at_ms.push_back(now_ms);
      clock_at_ms.push_back(double(lp_video_clock_ms(player, int64_t(now_ms * 1000))));
    }
    while (answered < sent.size()) {
      const LpWorkerPacketHeader& h = sent[answered];
      double start = std::max(sent_at_ms[answered], busy_until_ms);
      double done = start + (h.key && answered > 0 ? slow_ms : 0);
      if (done > now_ms) return;
      busy_until_ms = done;
      lp_test::Bytes y(16, 16), u(4, 128), v(4, 128);
      LpPicture picture{4, 4, AV_PIX_FMT_YUV420P, int64_t(h.pts), {4, 2, 2}, {4, 2, 2}, {y.data(), u.data(), v.data()},
                        {}, 1, kLpBt709Limited};
      uint8_t* message = nullptr;
      size_t room = 0;
      int64_t length = lp_pack_picture_message(picture, &message, &room);
      ASSERT_TRUE(fake_host::answer_worker("decode_video_frame", lp_test::Bytes(message, message + length)));
      std::free(message);
      answered++;
    }
  }
};

// A stand-in for the worker on the 2D path, answering each call at once and
// in call order: it lays out every picture for the view it was told last,
// and a new view's answer is its last picture laid out again. A picture's
// pixels say which view it was laid out for (how many it had been told).
struct LayingOutWorker {
  size_t handled = 0;
  uint8_t views = 0;
  int64_t last_pts = 0;
  size_t drawn_before_new_view = SIZE_MAX;  // 2D draws made when the new view's answer came

  static lp_test::Bytes laid_out(int64_t pts, uint8_t view) {
    lp_test::Bytes rgba(2 * 2 * 4, view);
    LpPicture picture{4, 4, AV_PIX_FMT_RGBA, pts, {8}, {2}, {rgba.data()}, {0, 0, 2, 2}, 1, kLpBt709Limited};
    uint8_t* message = nullptr;
    size_t room = 0;
    int64_t length = lp_pack_picture_message(picture, &message, &room);
    lp_test::Bytes bytes(message, message + length);
    std::free(message);
    return bytes;
  }
  void answer() {
    for (;;) {
      auto calls = fake_host::calls("host_worker_call");  // answering may make further calls
      if (handled == calls.size()) return;
      const fake_host::Call& c = calls[handled++];
      if (c.text == "decode_video_frame") {
        last_pts = lp_read_worker_packet_header(c.bytes.data()).pts;
        ASSERT_TRUE(fake_host::answer_worker(c.text, laid_out(last_pts, views)));
      } else if (c.text == "set_view") {
        views++;
        if (views == 2) drawn_before_new_view = fake_host::calls("host_canvas_put_rgba").size();
        ASSERT_TRUE(fake_host::answer_worker(c.text, laid_out(last_pts, views)));
      }
    }
  }
};

struct Watched {
  StartedPlayer run;
  std::vector<Shown> shown;
  int most_held = 0;
  Watched(int buffer_ms, bool worker, const std::function<void()>& answers = {}) : run(buffer_ms, worker, answers) {
    testing::internal::CaptureStdout();
    run.feed_fixture("h264_only.flv");
    testing::internal::GetCapturedStdout();
  }
  double now() const { return fake_host::state().clock_ms; }
  // Notes the pictures shown since the last look.
  void look() {
    auto pictures = fake_host::calls("host_notice_picture");
    for (size_t i = shown.size(); i < pictures.size(); i++) shown.push_back({now(), pictures[i].args[1]});
    most_held = std::max(most_held, int(run.player->held.count));
  }
  // Ticks every 10 ms for `ticks` ticks, the worker (if any) answering as it goes.
  void play(int ticks, SlowWorker* worker = nullptr) {
    for (int i = 0; i < ticks; i++) {
      run.step(10);
      lp_video_tick(run.player);
      if (worker) worker->answer(run.player, now());
      look();
    }
  }
  double longest_gap() const {
    double longest = 0;
    for (size_t i = 1; i < shown.size(); i++) longest = std::max(longest, shown[i].at_ms - shown[i - 1].at_ms);
    return longest;
  }
};

}  // namespace

// The key picture at 1000 ms takes 400 ms to decode. At buffer 500 its
// packet went about 500 ms early and the pictures before it are shown
// meanwhile: no gap longer than a picture's interval and a tick. At buffer 0
// it is shown when it comes, as before: the gap is the decoding's time.
TEST(DecodeAhead, ASlowPictureMakesNoGapWhenTheBufferHasRoom) {
  struct Case {
    int buffer_ms;
    double longest_at_most;
    double longest_at_least;
  };
  for (Case c : {Case{500, 50, 40}, Case{0, 1000, 400}}) {
    SCOPED_TRACE(c.buffer_ms);
    Watched w(c.buffer_ms, true);
    SlowWorker worker{400};
    w.play(300, &worker);
    ASSERT_EQ(w.shown.size(), 50u) << "every picture shown";
    for (size_t i = 1; i < w.shown.size(); i++) ASSERT_GT(w.shown[i].pts, w.shown[i - 1].pts) << "in order";
    EXPECT_LE(w.longest_gap(), c.longest_at_most);
    EXPECT_GE(w.longest_gap(), c.longest_at_least);
    // Each packet's header says when its picture is due, as the pacing clock saw it when it went.
    for (size_t i = 0; i < worker.sent.size(); i++) {
      double due_in = c.buffer_ms ? double(worker.sent[i].pts) - worker.clock_at_ms[i] : 0;
      ASSERT_EQ(worker.sent[i].due_in_ms, int32_t(due_in)) << "packet " << i;
    }
    if (c.buffer_ms) EXPECT_GT(worker.sent[25].due_in_ms, 400) << "the key picture went well ahead of its time";
  }
}

// With the page's own decoder (real FFmpeg): at buffer 500 packets are
// decoded ahead and every picture is shown when the clock reaches its pts,
// in order; at buffer 0 nothing is held and each picture is shown by the
// tick that released its packet.
TEST(DecodeAhead, PicturesAreShownWhenDueInOrder) {
  for (int buffer_ms : {500, 0}) {
    SCOPED_TRACE(buffer_ms);
    Watched w(buffer_ms, false);
    double start = w.now();
    int64_t wall_base = w.run.player->run.wall_base_ms;
    int64_t video_base = w.run.player->run.video_base_ms;
    for (int i = 0; i < 300; i++) {
      w.run.step(10);
      size_t before = fake_host::calls("host_notice_picture").size();
      lp_video_tick(w.run.player);
      w.look();
      if (buffer_ms == 0 && i < 50) ASSERT_EQ(fake_host::calls("host_notice_picture").size(), before + 1) << "tick " << i;
    }
    ASSERT_EQ(w.shown.size(), 50u);
    for (size_t i = 1; i < w.shown.size(); i++) ASSERT_GT(w.shown[i].pts, w.shown[i - 1].pts) << "in order";
    if (buffer_ms == 0) {
      EXPECT_EQ(w.most_held, 0);
      EXPECT_DOUBLE_EQ(w.shown.back().at_ms - start, 500) << "one a tick, as decoded";
      continue;
    }
    EXPECT_GE(w.most_held, 10) << "decoded about the buffer time ahead";
    for (const Shown& s : w.shown) {
      double due = double(wall_base + (s.pts - video_base));
      ASSERT_GE(s.at_ms, due) << "pts " << s.pts << ": not before its time";
      ASSERT_LE(s.at_ms, due + 10) << "pts " << s.pts << ": by the first tick it is due at";
    }
  }
}

// On the 2D path the worker lays pictures out for the view as it decodes
// them: they are held all the same (a slow picture makes no gap there
// either), and when the view changes the ones held, laid out for the old
// view, are not shown; the worker's last picture, laid out again, is shown
// at once, and the pictures after it in their time.
TEST(DecodeAhead, PicturesLaidOutForAViewThatChangedAreNotShown) {
  Watched w(500, true, [] { fake_host::state().picture_path = 1; });
  LayingOutWorker worker;
  auto play = [&](int ticks) {
    for (int i = 0; i < ticks; i++) {
      w.run.step(10);
      lp_video_tick(w.run.player);
      worker.answer();
      w.look();
    }
  };
  play(100);
  ASSERT_EQ(worker.views, 1) << "the first view, told before the first picture";
  ASSERT_GE(w.run.player->held.count, 8) << "decoded ahead on the 2D path too";
  size_t shown_before = w.shown.size();
  resize_view(w.run.player, 320, 180, 0);
  play(300);
  ASSERT_EQ(worker.views, 2);
  auto draws = fake_host::calls("host_canvas_put_rgba");
  ASSERT_LT(worker.drawn_before_new_view, draws.size());
  for (size_t i = worker.drawn_before_new_view; i < draws.size(); i++) {
    ASSERT_EQ(draws[i].bytes[0], 2) << "draw " << i << " laid out for the old view";
  }
  EXPECT_EQ(w.shown.back().pts, 1960) << "played on to the last picture";
  EXPECT_LT(w.shown.size() - shown_before, 50u - shown_before) << "the held ones were left out";
  for (size_t i = 1; i < w.shown.size(); i++) ASSERT_GT(w.shown[i].pts, w.shown[i - 1].pts) << "in order";
}

// Stopping drops what is held and what the worker still answers; the next
// run shows only its own pictures, from its first on.
TEST(DecodeAhead, StopAndRestartDropHeldPictures) {
  Watched w(500, true);
  SlowWorker worker{0};
  w.play(30, &worker);
  ASSERT_GE(w.run.player->held.count, 5);
  w.run.step(40);
  lp_video_tick(w.run.player);  // one more call goes out
  w.look();
  size_t shown_before_stop = w.shown.size();
  ASSERT_GT(fake_host::unanswered_worker_calls("decode_video_frame"), 0u);
  lp_stop(w.run.player);
  EXPECT_EQ(w.run.player->held.count, 0);
  while (fake_host::answer_worker("decode_video_frame", {})) {}
  w.look();
  EXPECT_EQ(w.shown.size(), shown_before_stop) << "nothing of the stopped run is shown";

  lp_start(w.run.player, "http://127.0.0.1/live.flv", 0);
  w.run.feed_fixture("h264_only.flv");
  SlowWorker again{0};
  size_t first_of_new_run = w.shown.size();
  w.play(300, &again);
  ASSERT_GT(w.shown.size(), first_of_new_run);
  EXPECT_EQ(w.shown[first_of_new_run].pts, 0) << "the new run begins with its own first picture";
  EXPECT_EQ(w.shown.size() - first_of_new_run, 50u);
}

// The order the held pictures keep, and what a cut leaves out: pictures from
// before the cut (or older than the newest held) are refused, except a much
// older one, which is a time line that started again.
TEST(DecodeAhead, HeldPicturesKeepTheirOrderAcrossACut) {
  LpHeldPictures held{};
  lp_held_drop(&held, AV_NOPTS_VALUE);
  lp_test::Bytes y(16, 16), u(4, 128), v(4, 128);
  auto picture = [&](int64_t pts) {
    return LpPicture{4, 4, AV_PIX_FMT_YUV420P, pts, {4, 2, 2}, {4, 2, 2}, {y.data(), u.data(), v.data()}, {}, 1,
                     kLpBt709Limited};
  };
  for (int64_t pts : {1000, 1040, 1080}) {
    LpPicture p = picture(pts);
    ASSERT_FALSE(lp_held_out_of_order(&held, pts));
    ASSERT_TRUE(lp_held_put(&held, &p, nullptr, 0, 0));
  }
  EXPECT_EQ(lp_held_span_ms(&held, 1200), 200);
  lp_held_drop(&held, 7000);  // the catch-up cut to the key picture at 7000
  EXPECT_EQ(held.count, 0);
  struct Case {
    int64_t pts;
    bool refused;
  };
  for (Case c : {Case{3000, true}, Case{6999, true}, Case{7000, false}, Case{7040, false}, Case{1000, false}}) {
    EXPECT_EQ(lp_held_out_of_order(&held, c.pts), c.refused) << c.pts;
  }
  LpPicture p = picture(7040);
  ASSERT_TRUE(lp_held_put(&held, &p, nullptr, 0, 0));
  EXPECT_TRUE(lp_held_out_of_order(&held, 7000)) << "older than one held";
  EXPECT_FALSE(lp_held_new_line(&held, 7080));
  EXPECT_TRUE(lp_held_new_line(&held, 1000)) << "a time line that started again";
  LpPicture shown;
  const LpHeldPicture* first = lp_held_first(&held);
  ASSERT_TRUE(lp_read_picture_message(first->message, first->length, &shown));
  EXPECT_EQ(shown.pts, 7040);
  EXPECT_EQ(shown.plane_data[0][0], 16);
  lp_held_release(&held);
}

// A camera set up anew with the other codec: the pictures decoded ahead of
// the switch are shown after the new decoder is set up, and still said with
// their own codec and size; the new stream's first picture says its own.
TEST(DecodeAhead, PicturesDecodedAheadOfACodecChangeKeepTheirCodec) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker" : "page");
    StartedPlayer run(300, worker);
    testing::internal::CaptureStdout();
    run.feed_fixture("codec_change_h264_hevc.flv");
    SlowWorker answers{0};
    for (int i = 0; i < 600; i++) {
      run.step(10);
      lp_video_tick(run.player);
      if (worker) answers.answer(run.player, fake_host::state().clock_ms);
    }
    testing::internal::GetCapturedStdout();
    auto infos = fake_host::calls("host_notice_video_info");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].text, "h264");
    EXPECT_EQ(infos[1].text, "hevc");
    if (!worker) {  // the stand-in's pictures are all 4 x 4
      EXPECT_EQ(infos[0].args[1], 320);
      EXPECT_EQ(infos[1].args[1], 640);
    }
    auto pictures = fake_host::calls("host_notice_picture");
    EXPECT_GE(pictures.size(), 148u) << "of 150";
    for (size_t i = 1; i < pictures.size(); i++) ASSERT_GT(pictures[i].args[1], pictures[i - 1].args[1]) << "in order";
  }
}

// Only a decoder with time to spare gets packets ahead of their time: a page
// decoder that cannot keep up (its thread so busy that the video ticks come
// further apart than pictures) gets each when it is due, as before.
TEST(DecodeAhead, ADecoderThatCannotKeepUpGetsPacketsWhenDue) {
  struct Case {
    double tick_gap_ms;  // between video ticks, of 40 ms between pictures
    int released;        // by two ticks at one instant, the first packet being due
  };
  for (Case c : {Case{10, 2}, Case{120, 1}}) {
    SCOPED_TRACE(testing::Message() << c.tick_gap_ms << " ms between ticks");
    Watched w(500, false);
    w.run.player->run.frame_interval_ms = 40;
    w.run.player->run.tick_gap_ms = c.tick_gap_ms;
    w.run.player->run.last_tick_us = int64_t(w.now() * 1000);
    int before = w.run.player->video_queue.packet_count;
    for (int i = 0; i < 2; i++) lp_video_tick(w.run.player);
    EXPECT_EQ(before - w.run.player->video_queue.packet_count, c.released);
  }
}
