/*
 * Implements the host's C functions over one shared State: each either returns an answer the test
 * set there or appends a Call to the log, and some do both. Tests reset the State, set answers,
 * drive the player, then look through the log by operation name. Timers and worker replies do not
 * run by themselves: they are stored until a test calls fire() or answer_worker(), which call back
 * into the core. Notices are logged first and then passed to the test's on_notice handler.
 */
#include "fake_host.h"

#include <cstring>

namespace fake_host {

State& state() {
  static State s;
  return s;
}

// Replaces the whole State, so answers, timers, waiting worker calls and on_notice go back to
// their defaults and handles count from 100 again. Answers therefore have to be set after it.
void reset() { state() = State{}; }

// Returns copies, so a result a test holds does not change or dangle when later operations grow
// the log.
std::vector<Call> calls(const std::string& op) {
  std::vector<Call> out;
  for (const Call& c : state().calls) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

std::vector<std::string> ops() {
  std::vector<std::string> out;
  for (const Call& c : state().calls) out.push_back(c.op);
  return out;
}

// A callback may start or cancel timers, so the loop goes by index, reads the size afresh each
// round and calls through a copy. A timer cancelled earlier in the pass is skipped, and one
// started during it with the same interval fires too. Intervals are compared exactly.
void fire(double interval_ms) {
  for (size_t i = 0; i < state().timers.size(); i++) {
    Timer t = state().timers[i];
    if (!t.cancelled && t.interval_ms == interval_ms) t.callback(t.user);
  }
}

bool answer_worker(const std::string& entry, const std::vector<uint8_t>& reply, int length) {
  for (size_t i = 0; i < state().worker_calls.size(); i++) {
    WorkerCall& c = state().worker_calls[i];
    if (c.answered || c.entry != entry) continue;
    // Marked before the reply runs, so a handler that leads to another answer_worker() call cannot
    // be given the same entry twice.
    c.answered = true;
    WorkerCall call = c;  // the handler may make calls of its own
    // Only the sign of `length` counts: a negative one is passed on as it is, otherwise the
    // reply's own size is used. With the default 0 and five reply bytes the handler gets 5.
    int n = length < 0 ? length : int(reply.size());
    call.reply(reply.empty() ? nullptr : reply.data(), n, call.user, call.call);
    return true;
  }
  return false;
}

size_t unanswered_worker_calls(const std::string& entry) {
  size_t n = 0;
  for (const WorkerCall& c : state().worker_calls) n += !c.answered && c.entry == entry;
  return n;
}

}  // namespace fake_host

namespace {

using fake_host::Call;

// Pointers are logged as integers so that they fit in `args` beside handles and sizes; a test
// converts its player the same way to compare.
int64_t addr(const void* p) { return int64_t(reinterpret_cast<intptr_t>(p)); }

// The reference points into the log's vector and holds only until the next call is logged, so
// callers fill in `text` or `bytes` at once.
Call& log(const char* op, std::vector<int64_t> args = {}) {
  fake_host::state().calls.push_back(Call{op, std::move(args), {}, {}});
  return fake_host::state().calls.back();
}

// One counter serves contexts, loaders, audio outputs, feeds, workers and records, so a handle in
// the log belongs to one object only. Counting up from 100 leaves 0 free to mean refused.
int new_handle() { return fake_host::state().next_handle++; }

// Logs a notice (its player first, then `args`, its text and bytes copied)
// and runs the test's handler of notices, if it set one.
void notice(const char* op, LpPlayer* player, std::vector<int64_t> args = {}, const char* text = nullptr,
            const uint8_t* bytes = nullptr, int length = 0) {
  // The player takes args[0], so a notice's own values start at args[1]: for an error, the code is
  // args[1] and the status args[2].
  args.insert(args.begin(), addr(player));
  Call call{op, std::move(args), text ? text : "", {}};
  if (bytes && length > 0) call.bytes.assign(bytes, bytes + length);
  fake_host::state().calls.push_back(std::move(call));
  // Runs a copy of the handler, which may therefore replace on_notice or reset the State while it
  // is running. The notice is already in the log by then.
  if (auto handler = fake_host::state().on_notice) handler(op, player);
}

}  // namespace

extern "C" {

double host_wall_clock_ms(void) { return fake_host::state().clock_ms; }

int host_gl_context_create(const char* canvas, const LpGlAttributes* attributes) {
  // A refusal returns before a handle is taken or anything is logged. With 2 refused, a request
  // for version 2 gets 0 and one for version 1 gets a context.
  if (attributes->major_version == fake_host::state().gl_context_version_refused) return 0;
  int handle = new_handle();
  log("host_gl_context_create", {attributes->major_version, handle}).text = canvas;
  return handle;
}
int host_gl_make_current(int context) {
  log("host_gl_make_current", {context});
  return 0;
}
void host_gl_context_destroy(int context) { log("host_gl_context_destroy", {context}); }
void host_canvas_get_size(const char*, int* width, int* height) {
  *width = fake_host::state().buffer_width;
  *height = fake_host::state().buffer_height;
}
int host_picture_path(LpPlayer*) { return fake_host::state().picture_path; }
// Records the rectangle and the pixels.
void host_canvas_put_rgba(LpPlayer* player, int x, int y, int width, int height, const uint8_t* rgba, int clear) {
  Call& call = log("host_canvas_put_rgba", {addr(player), x, y, width, height, clear});
  // Four bytes per pixel, rows without gaps: a 2 by 3 rectangle copies 24 bytes.
  call.bytes.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
}
void host_whole_picture(LpPlayer*, int width, int height, const uint8_t* rgba) {
  log("host_whole_picture", {width, height}).bytes.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
}
void host_canvas_set_size(const char*, int width, int height) {
  log("host_canvas_set_size", {width, height});
  // Stored as well as logged, so the next host_canvas_get_size reads back the size just set.
  fake_host::state().buffer_width = width;
  fake_host::state().buffer_height = height;
}
void host_canvas_get_css_size(const char*, double* width, double* height) {
  *width = fake_host::state().css_width;
  *height = fake_host::state().css_height;
}
void host_canvas_set_css_size(const char*, double width, double height) {
  // The log keeps whole numbers while the State keeps the fraction: a width of 640.5 is logged as
  // 640 and read back as 640.5.
  log("host_canvas_set_css_size", {int64_t(width), int64_t(height)});
  fake_host::state().css_width = width;
  fake_host::state().css_height = height;
}
float host_device_pixel_ratio(void) { return fake_host::state().pixel_ratio; }
void host_canvas_unlisten(const char* canvas) { log("host_canvas_unlisten", {}).text = canvas; }

void host_canvas_listen(const char* canvas, LpPlayer* player) {
  log("host_canvas_listen", {addr(player)}).text = canvas;
}

void host_init_hook(void) { log("host_init_hook"); }
int host_hardware_threads(void) { return fake_host::state().hardware_threads; }
void host_instance_created(LpPlayer* player) { log("host_instance_created", {addr(player)}); }

int host_timer_start(LpTickCallback callback, double interval_ms, void* user) {
  auto& timers = fake_host::state().timers;
  timers.push_back({callback, interval_ms, user, false});
  // The size after the append is the id, so the first timer gets 1. Entries are never erased, only
  // marked cancelled, which keeps earlier ids pointing at their own timers.
  int id = int(timers.size());
  log("host_timer_start", {int64_t(interval_ms), addr(user), id});
  return id;
}
void host_timer_cancel(int timer_id) {
  auto& timers = fake_host::state().timers;
  // An id outside the list, such as 0, cancels nothing, yet the call is still logged.
  if (timer_id >= 1 && size_t(timer_id) <= timers.size()) timers[size_t(timer_id) - 1].cancelled = true;
  log("host_timer_cancel", {timer_id});
}

// The data callback is not kept: nothing here delivers bytes, so a test has to hand them to the
// player itself.
int host_loader_create(LpPlayer* player, LpDataCallback) {
  int handle = new_handle();
  log("host_loader_create", {addr(player), handle});
  return handle;
}
void host_loader_open(int loader, const char* address, int websocket) {
  log("host_loader_open", {loader, websocket}).text = address;
}
void host_loader_abort(int loader) { log("host_loader_abort", {loader}); }
void host_loader_release(int loader) { log("host_loader_release", {loader}); }

int host_script_data(LpPlayer*, const uint8_t* body, int length) {
  log("host_script_data", {length}).bytes.assign(body, body + length);
  return fake_host::state().script_data_answer;
}

int host_audio_open(LpPlayer* player, LpAudioPullCallback) {
  int handle = new_handle();
  log("host_audio_open", {addr(player), handle});
  return handle;
}
int host_audio_sample_rate(int output) {
  log("host_audio_sample_rate", {output});
  return fake_host::state().audio_sample_rate;
}
int host_audio_state(int output) {
  log("host_audio_state", {output});
  return fake_host::state().audio_state;
}
void host_audio_resume(int output) { log("host_audio_resume", {output}); }
void host_audio_set_volume(int output, float volume) {
  // Volume is logged in thousandths, cut to a whole number: 0.5 becomes 500.
  log("host_audio_set_volume", {output, int64_t(volume * 1000)});
}
void host_audio_stop(int output) { log("host_audio_stop", {output}); }
void host_audio_release(int output) { log("host_audio_release", {output}); }

int host_request_webcodecs(LpPlayer*) {
  log("host_request_webcodecs");
  return fake_host::state().request_webcodecs;
}
int host_request_mse(LpPlayer*) {
  log("host_request_mse");
  return fake_host::state().request_mse;
}
int host_can_decode_h264(LpPlayer*) {
  log("host_can_decode_h264");
  return fake_host::state().can_decode_h264;
}
int host_can_decode_h265(LpPlayer*) {
  log("host_can_decode_h265");
  return fake_host::state().can_decode_h265;
}
int host_feed_create(LpPlayer*, LpFeedPictureCallback) {
  // A refused feed is logged with handle 0 and uses up no number.
  int handle = fake_host::state().feed_refused ? 0 : new_handle();
  log("host_feed_create", {handle});
  return handle;
}
void host_feed_configure(int feed, int width, int height, const char* codec, const uint8_t* record,
                         int length) {
  Call& c = log("host_feed_configure", {feed, width, height, length});
  c.text = codec;
  c.bytes.assign(record, record + length);
}
void host_feed_packet(int feed, const uint8_t* bytes, int length, int32_t pts, int32_t dts, int flags) {
  // Tests read these by position: feed 0, length 1, pts 2, dts 3, flags 4.
  log("host_feed_packet", {feed, length, pts, dts, flags}).bytes.assign(bytes, bytes + length);
}
void host_feed_close(int feed) { log("host_feed_close", {feed}); }

int host_worker_create(const char* script_address) {
  int handle = new_handle();
  log("host_worker_create", {handle}).text = script_address;
  return handle;
}
void host_worker_call(int worker, const char* entry, const uint8_t* data, int length,
                      LpWorkerReplyCallback reply, void* user, uint32_t call) {
  Call& c = log("host_worker_call", {worker, length, addr(user), int64_t(call)});
  c.text = entry;
  if (data) c.bytes.assign(data, data + length);
  // Only a call with a reply handler can be answered later; one without is logged but never counts
  // as waiting.
  if (reply) fake_host::state().worker_calls.push_back({reply, user, call, entry, false});
}
void host_worker_destroy(int worker) { log("host_worker_destroy", {worker}); }
int host_script_directory_get(char* out, int capacity) {
  log("host_script_directory_get", {capacity});
  const std::string& dir = fake_host::state().script_directory;
  // Leaves room for the terminator: with a capacity of 8, a directory of ten characters is cut to
  // 7 and 7 is returned. The capacity must be at least 1.
  size_t n = std::min(dir.size(), size_t(capacity - 1));
  std::memcpy(out, dir.data(), n);
  out[n] = 0;
  return int(n);
}

int host_record_open(const char* name) {
  int handle = new_handle();
  log("host_record_open", {handle}).text = name;
  return handle;
}
void host_record_write(int record, const uint8_t* bytes, int length) {
  log("host_record_write", {record, length}).bytes.assign(bytes, bytes + length);
}
void host_record_finish(int record) { log("host_record_finish", {record}); }

void host_notice_start(LpPlayer* player) { notice("host_notice_start", player); }
void host_notice_release(LpPlayer* player) { notice("host_notice_release", player); }
void host_notice_buffering(LpPlayer* player) { notice("host_notice_buffering", player); }
void host_notice_buffer_full(LpPlayer* player) { notice("host_notice_buffer_full", player); }
void host_notice_buffer_empty(LpPlayer* player) { notice("host_notice_buffer_empty", player); }
void host_notice_stats(LpPlayer* player, int video_buffer_ms, int frames, int audio_bits,
                       int video_bits, int audio_buffer_ms, int32_t last_video_dts, int skipped, int threads) {
  // Behind the player at args[0], these run from video_buffer_ms at args[1] to threads at args[8].
  notice("host_notice_stats", player,
         {video_buffer_ms, frames, audio_bits, video_bits, audio_buffer_ms, last_video_dts, skipped, threads});
}
void host_notice_sei(LpPlayer* player, const uint8_t* nal, int length, int32_t pts) {
  notice("host_notice_sei", player, {length, pts}, nullptr, nal, length);
}
void host_notice_warning(LpPlayer* player, int code, const char* message) {
  notice("host_notice_warning", player, {code}, message);
}

void host_notice_error(LpPlayer* player, int code, int status, const char* message) {
  notice("host_notice_error", player, {code, status}, message);
}
void host_notice_picture(LpPlayer* player, int32_t pts) { notice("host_notice_picture", player, {pts}); }
void host_notice_video_info(LpPlayer* player, int width, int height, const char* codec) {
  notice("host_notice_video_info", player, {width, height}, codec);
}
void host_notice_audio_info(LpPlayer* player, int sample_rate, int channels, const char* decoder) {
  notice("host_notice_audio_info", player, {sample_rate, channels}, decoder);
}
void host_notice_click(LpPlayer* player, int x, int y) { notice("host_notice_click", player, {x, y}); }

}  // extern "C"
