#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "exports.h"
#include "fake_host.h"

TEST(Entry, VersionIsTheReleaseText) { EXPECT_STREQ(lp_version(), "2.3.9"); }

// The built-in pictures decode with both decoders, every time, silently and
// without touching the host (ASan's run checks nothing leaks).
TEST(Entry, WarmUpDecodesItsBuiltInPicturesQuietly) {
  fake_host::reset();
  testing::internal::CaptureStdout();
  EXPECT_EQ(lp_warm_up(), 6);
  EXPECT_EQ(lp_warm_up(), 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fake_host::state().calls.empty());
}

TEST(Entry, InitSilencesFfmpegRunsTheHookAndPrintsTheBanner) {
  fake_host::reset();
  av_log_set_level(AV_LOG_INFO);
  testing::internal::CaptureStdout();
  EXPECT_EQ(lp_init(7, 9), 0);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
  EXPECT_EQ(fake_host::calls("host_init_hook").size(), 1u);
  EXPECT_EQ(out, "LumoPlayer.js init with v2.3.9-wasm \n");
}
