// No silent freeze: a stream whose data keeps coming but whose pictures or
// sound do not is said to have stalled, once, with the reason, after 3 s; a
// healthy one never is. Real decoding of a fixture, the clock under the test's
// control, the ticks and the audio pull driven as the host drives them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exports.h"
#include "fake_host.h"
#include "player.h"
#include "results.h"
#include "started_player.h"
#include "test_support.h"

namespace {

struct Case {
  const char* name;
  bool worker;
  std::function<void()> answers;                      // the host's answers before the start
  std::function<bool(lp_test::Packet*)> change;       // false: the packet is not sent
  const char* video_warning;                          // nullptr: none
  const char* audio_warning;
  int buffer_ms = 300;
};

// Feeds `seconds` of the fixture, looped, live-paced, and returns the stall warnings said.
std::vector<fake_host::Call> play_live(const Case& c, int seconds) {
  StartedPlayer run(c.buffer_ms, c.worker, c.answers);
  testing::internal::CaptureStdout();
  std::vector<lp_test::Packet> packets = lp_test::demux_fixture("h264_aac.flv");
  int64_t loop_ms = 0;
  for (const lp_test::Packet& p : packets) loop_ms = std::max<int64_t>(loop_ms, p.dts + 40);
  std::vector<float> left(2048), right(2048);
  size_t next = 0;
  int64_t offset = 0;
  for (int64_t now = 0; now < seconds * 1000; now += 10) {
    while (packets[next].dts + offset <= now) {
      lp_test::Packet p = packets[next];
      p.pts += int32_t(offset);
      p.dts += int32_t(offset);
      bool config = p.id == LP_ID_AVC_CONFIG || p.id == LP_ID_AAC_CONFIG;
      if ((!config || offset == 0) && (!c.change || c.change(&p))) {
        lp_on_packet(run.player, p.id, p.data.data(), int(p.data.size()), p.pts, p.dts, p.flags);
      }
      if (++next == packets.size()) {
        next = 0;
        offset += loop_ms;
      }
    }
    run.step(10);
    lp_video_tick(run.player);
    if (now % 40 == 0) lp_audio_pull(run.player, left.data(), right.data(), 1764);
    if (now % 1000 == 0) lp_stats_tick(run.player);
  }
  testing::internal::GetCapturedStdout();
  std::vector<fake_host::Call> stalls;
  for (const fake_host::Call& w : fake_host::calls("host_notice_warning")) {
    if (w.args[1] == kLpVideoStalled || w.args[1] == kLpAudioStalled) stalls.push_back(w);
  }
  return stalls;
}

bool is_video(const lp_test::Packet* p) { return p->id == LP_ID_H264; }

}  // namespace

TEST(StallWatch, SaysOnceWhyNothingIsShownOrHeard) {
  const Case cases[] = {
      {"a healthy stream", false, {}, {}, nullptr, nullptr},
      {"a camera that sends one picture every 4 s", false, {},
       [](lp_test::Packet* p) { return !is_video(p) || ((p->flags & 1) && p->dts % 4000 < 200); }, nullptr, nullptr,
       1500},
      {"no key picture ever", false, {}, [](lp_test::Packet* p) { return !(is_video(p) && (p->flags & 1)); },
       "no picture for 3 s: waiting for a key picture", nullptr},
      {"a worker that never answers", true, {}, {}, "no picture for 3 s: the video worker does not answer", nullptr},
      {"an audio output that is not running", false, [] { fake_host::state().audio_state = 0; }, {}, nullptr,
       "no sound for 3 s: the audio output is not running (a click on the page starts it)"},
      {"audio frames the decoder refuses", false, {},
       [](lp_test::Packet* p) {
         if (p->id == LP_ID_AAC) std::fill(p->data.begin(), p->data.end(), uint8_t(0xff));
         return true;
       },
       nullptr, "no sound for 3 s: the audio decoder refuses the stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fake_host::Call> stalls = play_live(c, 8);
    std::vector<std::string> said;
    for (const fake_host::Call& w : stalls) said.push_back(w.text);
    std::vector<std::string> expected;
    if (c.video_warning) expected.push_back(c.video_warning);
    if (c.audio_warning) expected.push_back(c.audio_warning);
    EXPECT_EQ(said, expected) << "each said once over 8 s";
  }
}
