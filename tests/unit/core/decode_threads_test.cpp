// When a decoder takes frame threads, and when it goes back to one.
#include <gtest/gtest.h>

#include "decode_threads.h"
#include "fake_host.h"

namespace {

// A decoder that has noted `pictures` pictures of w x h, each taking
// `cost_ms` on one thread, `interval_ms` apart.
LpDecodeThreads decoded(int pictures, int w, int h, double cost_ms, double interval_ms, LpDecodeThreads t = {}) {
  if (t.threads == 0) lp_threads_opened(&t, 1, 0);
  for (int i = 0; i < pictures; i++) {
    lp_threads_note_packet(&t, t.last_dts + int64_t(interval_ms));
    lp_threads_note_cost(&t, cost_ms);
    lp_threads_note_picture(&t, w, h);
  }
  return t;
}

}  // namespace

TEST(DecodeThreads, OnWhenOneThreadStaysAboveFourFifthsOfTheInterval) {
  struct Case {
    int cores;
    double cost_ms, interval_ms;
    int pictures;
    int wanted;
  };
  for (Case c : {Case{2, 35, 40, 50, 2},   // 88 % of the interval: threads, as many as cores
                 Case{2, 30, 40, 50, 1},   // 75 %: one keeps up
                 Case{2, 39, 40, 10, 1},   // too few pictures yet to judge
                 Case{1, 80, 40, 50, 1},   // one core: nothing to gain
                 Case{16, 80, 40, 50, kLpMaxDecoderThreads},
                 Case{0, 80, 40, 50, 1}}) {  // the host cannot say
    SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.cost_ms << " of " << c.interval_ms << " ms");
    fake_host::reset();
    fake_host::state().hardware_threads = c.cores;
    LpDecodeThreads t = decoded(c.pictures, 3840, 2160, c.cost_ms, c.interval_ms);
    EXPECT_EQ(t.wanted, c.wanted);
    EXPECT_EQ(lp_threads_reopen_now(&t, false), false) << "only before a key picture";
    EXPECT_EQ(lp_threads_reopen_now(&t, true), c.wanted != 1);
  }
}

TEST(DecodeThreads, BackToOneWhenTheStreamGetsEasyWithHysteresis) {
  fake_host::reset();
  fake_host::state().hardware_threads = 2;
  LpDecodeThreads t = decoded(50, 3840, 2160, 36, 40);
  ASSERT_EQ(t.wanted, 2);
  lp_threads_opened(&t, 2, 0);
  t = decoded(50, 3840, 2160, 0, 40, t);
  EXPECT_EQ(t.wanted, 2) << "the same stream stays on threads";
  t = decoded(50, 3200, 1800, 0, 40, t);
  EXPECT_EQ(t.wanted, 2) << "31 % fewer pixels: one thread would still need 62 % of the interval";
  t = decoded(50, 1920, 1080, 0, 40, t);
  EXPECT_EQ(t.wanted, 1) << "a quarter of the pixels: one thread needs 23 % of the interval";
  lp_threads_opened(&t, 2, 0);
  t = decoded(50, 3840, 2160, 0, 100, t);
  EXPECT_EQ(t.wanted, 1) << "the same pictures 2.5 times as far apart";
}

// The page's decoding pool grants threads: a decoder that cannot keep up
// alone takes no more than it was granted, and one above a lowered grant
// goes down to it at its next key picture.
TEST(DecodeThreads, AGrantCapsThemAndALoweredOneTakesThemBack) {
  fake_host::reset();
  fake_host::state().hardware_threads = 4;
  LpDecodeThreads one = decoded(50, 3840, 2160, 36, 40, [] {
    LpDecodeThreads t{};
    lp_threads_opened(&t, 1, 1);
    return t;
  }());
  EXPECT_EQ(one.wanted, 1) << "granted one: stays on one however slow";

  LpDecodeThreads t{};
  lp_threads_opened(&t, 1, 2);
  t = decoded(50, 3840, 2160, 36, 40, t);
  EXPECT_EQ(t.wanted, 2) << "granted two of four cores";
  lp_threads_opened(&t, 2, 2);
  lp_threads_grant(&t, 1);
  EXPECT_EQ(t.wanted, 1);
  EXPECT_TRUE(lp_threads_reopen_now(&t, true));
  lp_threads_grant(&t, 0);
  EXPECT_EQ(t.available, 4) << "no grant: the machine's cores";
}
