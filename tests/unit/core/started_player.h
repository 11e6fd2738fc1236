// A started player on a fake canvas, with the host fakes reset and the wall
// clock under the test's control; shared by the playback-level tests.
#pragma once

#include <functional>
#include <string>

#include "exports.h"
#include "fake_gl.h"
#include "fake_host.h"
#include "player.h"
#include "test_support.h"

struct StartedPlayer {
  LpPlayer* player;
  // `answers` sets the host's answers after the fakes are reset, before the start.
  explicit StartedPlayer(int buffer_time_ms, bool worker = false, const std::function<void()>& answers = {}) {
    fake_host::reset();
    fake_gl::reset();
    if (answers) answers();
    player = lp_create();
    if (worker) lp_use_worker(player, "https://app/");
    lp_set_buffer_time(player, buffer_time_ms);
    lp_set_view(player, "video1", 0);
    lp_start(player, "http://127.0.0.1/live.flv", 0);
  }
  ~StartedPlayer() {
    lp_stop(player);
    lp_destroy(player, 0);
  }
  StartedPlayer(const StartedPlayer&) = delete;
  StartedPlayer& operator=(const StartedPlayer&) = delete;
  void feed(const lp_test::Bytes& bytes) { lp_on_data(player, 2, bytes.data(), int(bytes.size())); }
  void feed_fixture(const std::string& name) { feed(lp_test::read_file(lp_test::fixture_path(name))); }
  int packet(int id, const lp_test::Bytes& data, int32_t ts = 0, int flags = 0) {
    return lp_on_packet(player, id, data.data(), int(data.size()), ts, ts, flags);
  }
  void step(double ms) { fake_host::state().clock_ms += ms; }
};
