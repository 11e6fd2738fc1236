// The whole intake of a started player: stream bytes in fuzzer-chosen chunks
// through lp_on_data, then the video ticks and audio pulls that decode what
// was queued (real FFmpeg decoders), with every host answer the core reacts to
// chosen by the input: a key or none, the web view's decoders asked for and
// able or not (which picks the frame form), a feed that cannot be made.
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::freopen("/dev/null", "w", stdout);  // the core's log lines
  av_log_set_level(AV_LOG_QUIET);            // FFmpeg's notes on damaged input, thousands a second
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint32_t answers = in.byte();
  uint32_t chunking = in.byte();
  fake_host::reset();
  fake_gl::reset();
  auto& host = fake_host::state();
  host.request_mse = answers & 1;
  host.request_webcodecs = (answers >> 1) & 1;
  host.can_decode_h264 = (answers >> 2) & 1;
  host.can_decode_h265 = (answers >> 3) & 1;
  host.feed_refused = (answers >> 4) & 1;

  // Players live for the whole run and are started and stopped per input, as
  // a page does (a new player's 2 MiB tag buffer costs more than most inputs);
  // skip-error-frame mode cannot be turned off, so it has a player of its own.
  static LpPlayer* players[2] = {lp_create(), lp_create()};
  static bool skipping = lp_skip_error_frame(players[1]) == 0;
  (void)skipping;
  LpPlayer* player = players[(answers >> 6) & 1];
  lp_set_view(player, "video1", 0);
  lp_set_crypto_key(player, (answers & 0x20) ? "0123456789abcdef" : "");
  lp_set_buffer_time(player, (answers & 0x80) ? 0 : 100);
  lp_start(player, "http://127.0.0.1/live.flv", 0);

  float left[256], right[256];
  while (in.left() > 0) {
    size_t length = 0;
    const uint8_t* chunk = in.bytes(1 + (chunking & 0x3f) * 64 + in.byte() % 64, &length);
    lp_on_data(player, 2, chunk, int(length));
    host.clock_ms += 40;
    for (int tick = 0; tick < 4; tick++) lp_video_tick(player);
    lp_audio_pull(player, left, right, 256);
  }
  lp_on_data(player, -1, reinterpret_cast<const uint8_t*>("connection lost"), 0);
  lp_stop(player);
  return 0;
}
