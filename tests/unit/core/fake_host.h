// A recording fake of the core's host for native tests: every host operation
// is appended to a call log, answers are set per test, timers are kept so a
// test can fire them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace fake_host {

struct Call {
  std::string op;
  std::vector<int64_t> args;  // numeric arguments in call order (handles, flags, sizes)
  std::string text;           // a text argument, when the operation has one
  std::vector<uint8_t> bytes; // a byte block argument, copied
};

struct Timer {
  LpTickCallback callback;
  double interval_ms;
  void* user;
  bool cancelled;
};

// A worker call with a reply handler, until a test answers it.
struct WorkerCall {
  LpWorkerReplyCallback reply;
  void* user;
  uint32_t call;
  std::string entry;
  bool answered;
};

struct State {
  std::vector<Call> calls;
  std::vector<WorkerCall> worker_calls;
  std::vector<Timer> timers;  // timer id = index + 1
  int next_handle = 100;
  // answers
  int script_data_answer = 0;
  int request_webcodecs = 0;
  int request_mse = 0;
  int can_decode_h264 = 0;
  int can_decode_h265 = 0;
  bool feed_refused = false;  // host_feed_create answers 0
  int audio_state = 1;
  int audio_sample_rate = 48000;
  std::string script_directory;
  double clock_ms = 1000000.0;  // the wall clock the core reads; tests step it
  // canvas
  double css_width = 640, css_height = 360;
  int buffer_width = 300, buffer_height = 150;
  float pixel_ratio = 1.0f;
  int gl_context_version_refused = 0;  // a WebGL major version context creation refuses
  int picture_path = 0;               // host_picture_path's answer: 1 = RGBA on a 2D canvas
  int hardware_threads = 1;           // host_hardware_threads's answer: decoders keep to one thread
  // Runs inside every notice, after it is logged, as a page's handler would:
  // the notice's name and its player.
  std::function<void(const std::string& op, LpPlayer* player)> on_notice;
};

State& state();
void reset();
// Calls whose op equals `op`, in order.
std::vector<Call> calls(const std::string& op);
std::vector<std::string> ops();
// Fires every live timer with the given interval once.
void fire(double interval_ms);
// Answers the oldest unanswered worker call to `entry` with `reply` (a
// negative `length` for a failed call, with `reply` its reason); false when
// there is none.
bool answer_worker(const std::string& entry, const std::vector<uint8_t>& reply, int length = 0);
// How many worker calls to `entry` wait for their reply.
size_t unanswered_worker_calls(const std::string& entry);

}  // namespace fake_host
