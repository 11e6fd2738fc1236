// A page's handler of any notice may stop the player, destroy it, or stop it
// and start it again, as the reconnect rule and a wall dropping a tile do.
// Each notice is raised by real playback (the real reader, queues, ticks and
// FFmpeg decoders) and its handler does each of those; the sanitizer build
// finds any use of what the handler freed. After a destroy nothing more is
// heard of the player.
#include <gtest/gtest.h>

#include <functional>

#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "player.h"
#include "results.h"
#include "stream_format.h"
#include "test_support.h"

using lp_test::Bytes;

namespace {

constexpr const char* kAddress = "http://127.0.0.1/live.flv";

enum class Action { kStop, kDestroy, kStopAndStart };

const char* name(Action a) {
  return a == Action::kStop ? "stop" : a == Action::kDestroy ? "destroy" : "stop and start again";
}

struct Reentry {
  LpPlayer* player = nullptr;
  bool acted = false;  // the handler has done its action
  bool gone = false;   // ... and the player is destroyed
  size_t calls_when_gone = 0;

  Reentry(const std::string& notice, Action action, int buffer_ms, const std::function<void(LpPlayer*)>& setup) {
    fake_host::reset();
    fake_gl::reset();
    player = lp_create();
    lp_set_buffer_time(player, buffer_ms);
    lp_set_view(player, "video1", 0);
    if (setup) setup(player);
    fake_host::state().on_notice = [this, notice, action](const std::string& op, LpPlayer* p) {
      if (acted || op != notice || p != player) return;
      acted = true;
      if (action == Action::kDestroy) {
        lp_destroy(p, 1);
        gone = true;
        calls_when_gone = fake_host::state().calls.size();
      } else {
        lp_stop(p);
        if (action == Action::kStopAndStart) lp_start(p, kAddress, 0);
      }
    };
    lp_start(player, kAddress, 0);
  }
  ~Reentry() {
    fake_host::state().on_notice = nullptr;
    if (!gone) lp_destroy(player, 1);  // ends its run too
  }

  bool over() const { return acted; }
  void step(double ms) { fake_host::state().clock_ms += ms; }
  void data(const Bytes& bytes) {
    if (!over()) lp_on_data(player, 2, bytes.data(), int(bytes.size()));
  }

  // Plays a fixture tag by tag on a simulated clock, with the ticks and the
  // audio pulls a page gives it, until the handler has acted or `seconds` of
  // playing after the stream's end.
  void play(const std::string& path, double step_ms = 10, double seconds_after = 3) {
    Bytes flv = lp_test::read_file(path);
    data(Bytes(flv.begin(), flv.begin() + 13));
    std::vector<lp_test::FlvTag> tags = lp_test::flv_tags(flv);
    std::vector<float> left(480), right(480);
    size_t next = 0;
    double end_ms = tags.empty() ? 0 : tags.back().timestamp + seconds_after * 1000;
    for (double now = 0; now < end_ms && !over(); now += step_ms) {
      step(step_ms);
      for (; next < tags.size() && tags[next].timestamp <= now && !over(); next++) {
        data(Bytes(flv.begin() + long(tags[next].offset), flv.begin() + long(tags[next].end)));
      }
      if (!over()) lp_video_tick(player);
      if (!over()) lp_audio_pull(player, left.data(), right.data(), 480);
      if (!over() && int(now / step_ms) % int(1000 / step_ms) == 0) lp_stats_tick(player);
    }
  }
};

struct Scenario {
  const char* notice;
  int buffer_ms;
  std::function<void(Reentry&)> raise;
  std::function<void(LpPlayer*)> setup;
};

std::vector<Scenario> scenarios() {
  std::string plain = lp_test::fixture_path("h264_aac.flv");
  auto play = [plain](Reentry& r) { r.play(plain); };
  std::string encrypted = lp_test::temp_path("reentry_key.flv");
  lp_test::run(lp_test::bin_dir() + "/flv-encrypt --key 0123456789abcdef " + plain + " " + encrypted);
  return {
      {"host_notice_start", 500, [](Reentry&) {}, {}},
      {"host_notice_buffering", 500, play, {}},
      {"host_notice_buffer_full", 500, play, {}},
      {"host_notice_picture", 500, play, {}},
      {"host_notice_video_info", 500, play, {}},
      {"host_notice_audio_info", 500, play, {}},
      {"host_notice_stats", 500, play, {}},
      {"host_notice_buffer_empty", 500, play, {}},
      {"host_notice_sei", 500,
       [](Reentry& r) {
         Bytes sei = {0x06, 0x05, 0x02, 0xaa, 0xbb, 0x80};
         lp_on_packet(r.player, LP_ID_H264_SEI, sei.data(), int(sei.size()), 40, 40, 0);
       },
       {}},
      {"host_notice_error", 500,
       [](Reentry& r) {
         const char lost[] = "connection lost";
         lp_on_data(r.player, kLpConnectionLost, reinterpret_cast<const uint8_t*>(lost), 0);
       },
       {}},
      {"host_notice_error", 500, [](Reentry& r) { r.data(Bytes(64, 'x')); }, {}},  // not an FLV stream
      {"host_notice_warning", 0,  // no picture decodes under the key: raised while a picture is decoded
       [encrypted](Reentry& r) { r.play(encrypted, 200, 8); },
       [](LpPlayer* p) { lp_set_crypto_key(p, "fedcba9876543210"); }},
      {"host_notice_warning", 500,  // the video queue passes its bound: raised while a packet is queued
       [](Reentry& r) {
         Bytes picture(2000, 0);
         for (int32_t dts = 0; dts < 20000 && !r.over(); dts += 40) {
           lp_on_packet(r.player, LP_ID_H264, picture.data(), int(picture.size()), dts, dts,
                        dts % 1000 == 0 ? kLpPacketKey : 0);
         }
       },
       {}},
      {"host_notice_click", 500, [](Reentry& r) { lp_canvas_click(r.player, 5, 5); }, {}},
  };
}

}  // namespace

TEST(NoticeReentry, EveryNoticesHandlerMayStopDestroyOrRestartThePlayer) {
  testing::internal::CaptureStdout();
  for (const Scenario& s : scenarios()) {
    for (Action action : {Action::kStop, Action::kDestroy, Action::kStopAndStart}) {
      SCOPED_TRACE(std::string(s.notice) + ", " + name(action));
      Reentry r(s.notice, action, s.buffer_ms, s.setup);
      s.raise(r);
      ASSERT_TRUE(r.acted) << "the scenario raised the notice";
      if (action == Action::kDestroy) {
        auto& calls = fake_host::state().calls;
        for (size_t i = r.calls_when_gone; i < calls.size(); i++) {
          bool notice = calls[i].op.rfind("host_notice_", 0) == 0;
          EXPECT_FALSE(notice && calls[i].args.at(0) == int64_t(reinterpret_cast<intptr_t>(r.player)))
              << calls[i].op << " after the player was destroyed";
        }
      } else {
        EXPECT_EQ(r.player->started, action == Action::kStopAndStart ? 1 : 0);
      }
    }
  }
  testing::internal::GetCapturedStdout();
}

// The release notice's handler finds the player going: it cannot be started
// again or destroyed twice.
TEST(NoticeReentry, TheReleaseNoticesHandlerCannotRestartOrDestroyAgain) {
  fake_host::reset();
  LpPlayer* p = lp_create();
  int start_result = 0;
  fake_host::state().on_notice = [&](const std::string& op, LpPlayer* player) {
    if (op != "host_notice_release") return;
    start_result = lp_start(player, kAddress, 0);
    lp_destroy(player, 1);
  };
  testing::internal::CaptureStdout();
  lp_start(p, kAddress, 0);
  lp_destroy(p, 1);
  testing::internal::GetCapturedStdout();
  fake_host::state().on_notice = nullptr;
  EXPECT_EQ(start_result, kLpWrongState);
  EXPECT_EQ(fake_host::calls("host_notice_release").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_loader_create").size(), 1u);
}

// lp_destroy ends a run itself: its loader, both timers and its decoders go
// with it, whether or not lp_stop came first.
TEST(NoticeReentry, DestroyEndsARunItself) {
  fake_host::reset();
  fake_gl::reset();
  LpPlayer* p = lp_create();
  lp_set_view(p, "video1", 0);
  testing::internal::CaptureStdout();
  lp_start(p, kAddress, 0);
  Bytes flv = lp_test::read_file(lp_test::fixture_path("h264_aac.flv"));
  lp_on_data(p, 2, flv.data(), int(flv.size()));
  lp_destroy(p, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fake_host::calls("host_loader_abort").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_loader_release").size(), 1u);
  EXPECT_EQ(fake_host::calls("host_timer_cancel").size(), 2u);
  for (const fake_host::Timer& t : fake_host::state().timers) EXPECT_TRUE(t.cancelled);
}
