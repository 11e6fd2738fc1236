// The player instance: creation, start, stop and destruction in the order of
// host calls they make, their -1 results, and the plain settings.
#include <gtest/gtest.h>

#include "exports.h"
#include "fake_host.h"
#include "player.h"

namespace {

// Wraps the start in a stdout capture and returns what was printed. It must not be called while
// another capture is open, since the test framework allows one at a time, nor on a started player,
// whose start returns -1 and fails the check here.
std::string start_quietly(LpPlayer* player, const char* address) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(lp_start(player, address, 0), 0);
  return testing::internal::GetCapturedStdout();
}

// `from` is a call count noted earlier, so the result holds just the calls recorded since then. It
// must not exceed the current count, or the iterator would run past the end.
std::vector<std::string> ops_after(size_t from) {
  auto all = fake_host::ops();
  return std::vector<std::string>(all.begin() + long(from), all.end());
}

}  // namespace

TEST(Player, CreateOpensTheAudioOutputWithDefaults) {
  fake_host::reset();
  // Set after the reset and before the creation, because lp_create asks the host for the rate;
  // 44100 then has to turn up in output_sample_rate.
  fake_host::state().audio_sample_rate = 44100;
  LpPlayer* p = lp_create();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fake_host::ops(), (std::vector<std::string>{"host_instance_created", "host_audio_open",
                                                          "host_audio_sample_rate"}));
  EXPECT_EQ(p->output_sample_rate, 44100);
  EXPECT_EQ(p->buffer_time_ms, 2000);
  EXPECT_EQ(p->skip_loop_filter, -16);
  EXPECT_EQ(p->output.scale_mode, 0);
  EXPECT_EQ(p->run.audio_stream_index, -1);
  EXPECT_EQ(p->run.video_stream_index, -1);
  EXPECT_EQ(p->reader.capacity, 2097152u);
  lp_destroy(p, 0);
}

TEST(Player, StartAndStopCallTheHostInOrder) {
  fake_host::reset();
  fake_host::state().request_webcodecs = 1;
  LpPlayer* p = lp_create();
  // Noted after creation, so that the audio opening calls stay out of the list compared below.
  size_t mark = fake_host::state().calls.size();
  std::string printed = start_quietly(p, "https://example.test/live.flv");
  EXPECT_EQ(printed, "NetStream.Buffer.Empty\n");
  // The start notice waits until lp_start has returned (a handler may stop the player).
  EXPECT_EQ(ops_after(mark),
            (std::vector<std::string>{"host_timer_start", "host_timer_start", "host_request_webcodecs",
                                      "host_request_mse", "host_loader_create", "host_loader_open",
                                      "host_notice_start"}));
  auto timers = fake_host::calls("host_timer_start");
  EXPECT_EQ(timers[0].args[0], 10);
  EXPECT_EQ(timers[1].args[0], 1000);
  auto open = fake_host::calls("host_loader_open");
  EXPECT_EQ(open[0].text, "https://example.test/live.flv");
  EXPECT_EQ(open[0].args[1], 0);
  // Both interfaces were requested, but the fake host was told to grant just the first: 1 and 0
  // show that each answer lands in its own field.
  EXPECT_EQ(p->webcodecs_requested, 1);
  EXPECT_EQ(p->mse_requested, 0);

  EXPECT_EQ(lp_start(p, "ws://other", 0), -1) << "already started";
  // The refused start must not reach the loader, so the count of opens stays at one.
  EXPECT_EQ(fake_host::calls("host_loader_open").size(), 1u);

  mark = fake_host::state().calls.size();
  EXPECT_EQ(lp_stop(p), 0);
  EXPECT_EQ(ops_after(mark), (std::vector<std::string>{"host_loader_abort", "host_loader_release",
                                                        "host_timer_cancel", "host_timer_cancel"}));
  EXPECT_EQ(lp_stop(p), -1) << "already stopped";

  mark = fake_host::state().calls.size();
  lp_destroy(p, 1);
  // No loader or timer calls are expected here, as lp_stop has already released those.
  EXPECT_EQ(ops_after(mark), (std::vector<std::string>{"host_notice_release", "host_audio_stop",
                                                        "host_audio_release"}));
}

TEST(Player, WebSocketFlagFollowsTheAddressLetters) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"ws://127.0.0.1/live", 1}, {"wss://host/live", 1},  {"WS://host/live", 0},
      {"http://host/ws", 0},       {"https://host/a.flv", 0}, {"w", 0}, {"", 0}};
  for (const auto& [address, flag] : cases) {
    // Clears the recorded calls for each case, so that index 0 below is this case's own open.
    fake_host::reset();
    LpPlayer* p = lp_create();
    start_quietly(p, address.c_str());
    EXPECT_EQ(fake_host::calls("host_loader_open")[0].args[1], flag) << address;
    lp_stop(p);
    lp_destroy(p, 0);
  }
}

TEST(Player, SettingsSurviveStopAndRestart) {
  fake_host::reset();
  LpPlayer* p = lp_create();
  lp_set_buffer_time(p, 0);
  lp_set_scale_mode(p, 2);
  lp_set_crypto_key(p, "0123456789abcdef");
  // The setting is stored inverted: enabling with 0 sets audio_off to 1, while video_off stays 0.
  lp_enable_audio(p, 0);
  lp_set_skip_loop_filter(p, 48);
  lp_skip_error_frame(p);
  EXPECT_EQ(start_quietly(p, "http://a"), "") << "no Buffer.Empty line with buffer time 0";
  lp_stop(p);
  start_quietly(p, "http://b");
  EXPECT_EQ(p->buffer_time_ms, 0);
  EXPECT_EQ(p->no_buffering, 1);
  EXPECT_EQ(p->output.scale_mode, 2);
  EXPECT_EQ(p->decryption_on, 1);
  EXPECT_EQ(p->audio_off, 1);
  EXPECT_EQ(p->video_off, 0);
  EXPECT_EQ(p->skip_loop_filter, 48);
  EXPECT_EQ(p->skip_error_frame, 1);
  // Unlike the settings, the address is replaced by the second start.
  EXPECT_STREQ(p->stream_address, "http://b");
  lp_stop(p);
  lp_destroy(p, 0);
}

TEST(Player, UseWorkerOnlyOnce) {
  fake_host::reset();
  fake_host::state().script_directory = "https://app/js/";
  LpPlayer* p = lp_create();
  testing::internal::CaptureStdout();
  lp_use_worker(p, nullptr);
  lp_use_worker(p, "https://elsewhere/");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LumoPlayer.js use Worker\n");
  auto created = fake_host::calls("host_worker_create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].text, "https://app/js/LumoPlayerWorker.min.js");
  EXPECT_EQ(p->worker_mode, 1);
  lp_destroy(p, 0);
  EXPECT_EQ(fake_host::calls("host_worker_destroy").size(), 1u);
}

TEST(Player, WorkerAddressIsCutTo4095Bytes) {
  fake_host::reset();
  LpPlayer* p = lp_create();
  // 5000 letters plus the 23 of the file name make 5023, so the cut to 4095 falls inside the
  // directory part.
  std::string long_directory(5000, 'd');
  testing::internal::CaptureStdout();
  lp_use_worker(p, long_directory.c_str());
  // The text is not needed, but the capture has to be closed before another test opens one.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(fake_host::calls("host_worker_create")[0].text.size(), 4095u);
  lp_destroy(p, 0);
}
