// The host interface of the media core: every operation the core asks of its
// host, the notices it raises and the callback shapes the host invokes.
//
// In the WebAssembly build each declaration is a module import, supplied by
// the JavaScript library wasm/host_library.js, which forwards to the player
// script's host object. Natively the tests link a recording fake host.
//
// Pointers are byte offsets into the core's linear memory; memory lent to the
// host is valid only during the call. Handles are chosen by the host, 0 = none.
// Canvas, WebGL and canvas events come from the toolchain's own HTML5/GL layer.
#pragma once

#include <cstdint>

struct LpPlayer;

extern "C" {

// ---- Callback shapes the host invokes -------------------------------------
// Loader data: code < 0 failure (bytes = message text, code = why: results.h;
// for kLpHttpStatus, length = the status), 0/1 no data, >= 2 a chunk.
typedef int (*LpDataCallback)(LpPlayer* player, int code, const uint8_t* bytes, int length);
// Interval timer tick, with the user value given to host_timer_start.
typedef void (*LpTickCallback)(void* user);
// Audio pull: fills up to `frames` samples per channel, returns frames written.
typedef int (*LpAudioPullCallback)(LpPlayer* player, float* left, float* right, int frames);
// Worker reply to the call the core numbered `call`. A negative `length` is a
// call that failed (kLpWorkerCallFailed: the worker's decoder failed;
// kLpWorkerDied: the worker is gone), with `reply` the reason as a
// NUL-terminated text, or null.
typedef void (*LpWorkerReplyCallback)(const uint8_t* reply, int length, void* user, uint32_t call);
enum : int { kLpWorkerCallFailed = -1, kLpWorkerDied = -2 };
// Picture callback of a native feed; it does nothing.
typedef void (*LpFeedPictureCallback)(int, int, int, int);

// ---- Wall clock (native builds; the WebAssembly build reads the toolchain's clock)
#ifndef __EMSCRIPTEN__
double host_wall_clock_ms(void);
#endif

// ---- Lifecycle hooks -------------------------------------------------------
void host_init_hook(void);
void host_instance_created(LpPlayer* player);

// ---- The machine -----------------------------------------------------------
// How many threads a decoder on the calling thread may spread over: the
// machine's logical cores where the thread may wait for others (a worker),
// 1 where it could only spin while it waits (a page's main thread); 0 when unknown.
int host_hardware_threads(void);

// ---- Canvas, WebGL context and canvas events --------------------------------
// (GL calls themselves are the standard OpenGL ES 2.0 / WebGL functions.)
struct LpGlAttributes {
  int alpha, depth, stencil, antialias, premultiplied_alpha, preserve_drawing_buffer;
  int power_preference_high_performance, fail_if_major_performance_caveat;
  int major_version, minor_version, enable_extensions_by_default;
};
int host_gl_context_create(const char* canvas, const LpGlAttributes* attributes);  // 0 = failure
int host_gl_make_current(int context);
void host_gl_context_destroy(int context);
void host_canvas_get_size(const char* canvas, int* width, int* height);  // drawing buffer
void host_canvas_set_size(const char* canvas, int width, int height);
void host_canvas_get_css_size(const char* canvas, double* width, double* height);
void host_canvas_set_css_size(const char* canvas, double width, double height);
float host_device_pixel_ratio(void);
// Registers the click handler (lp_canvas_click) and the two gesture handlers
// (lp_canvas_gesture) of `player` on the canvas, in place of any it had.
void host_canvas_listen(const char* canvas, LpPlayer* player);
// Removes the handlers host_canvas_listen registered on the canvas.
void host_canvas_unlisten(const char* canvas);
// How this player's pictures are drawn: 0 with WebGL, 1 as RGBA pixels on a
// 2D canvas (where WebGL would be drawn in software). The host decides.
int host_picture_path(LpPlayer* player);
// Puts `width` x `height` RGBA pixels (rows packed) at x, y of the 2D context
// of the player's view canvas; with `clear`, the whole canvas is made black
// first (the bars of a new layout). A 0 x 0 picture with `clear` only clears.
void host_canvas_put_rgba(LpPlayer* player, int x, int y, int width, int height, const uint8_t* rgba,
                          int clear);
// The whole last picture as RGBA rows (packed), asked for by lp_take_whole_picture;
// 0 x 0 when the video worker had none after all.
void host_whole_picture(LpPlayer* player, int width, int height, const uint8_t* rgba);

// ---- Interval timers -------------------------------------------------------
int host_timer_start(LpTickCallback callback, double interval_ms, void* user);
void host_timer_cancel(int timer_id);

// ---- Loader ----------------------------------------------------------------
int host_loader_create(LpPlayer* player, LpDataCallback on_data);
void host_loader_open(int loader, const char* address, int websocket);
void host_loader_abort(int loader);
void host_loader_release(int loader);

// ---- Script data: non-zero when the stream is on-demand --------------------
int host_script_data(LpPlayer* player, const uint8_t* body, int length);

// ---- Audio output ----------------------------------------------------------
int host_audio_open(LpPlayer* player, LpAudioPullCallback pull);
int host_audio_sample_rate(int output);
int host_audio_state(int output);
void host_audio_resume(int output);
void host_audio_set_volume(int output, float volume);
void host_audio_stop(int output);
void host_audio_release(int output);

// ---- Native decoder feeds (web view's MSE and WebCodecs) -------------------
int host_request_webcodecs(LpPlayer* player);
int host_request_mse(LpPlayer* player);
int host_can_decode_h264(LpPlayer* player);
int host_can_decode_h265(LpPlayer* player);
int host_feed_create(LpPlayer* player, LpFeedPictureCallback on_picture);
void host_feed_configure(int feed, int width, int height, const char* codec,
                         const uint8_t* record, int length);
void host_feed_packet(int feed, const uint8_t* bytes, int length, int32_t pts, int32_t dts,
                      int flags);
void host_feed_close(int feed);

// ---- Decoding worker -------------------------------------------------------
int host_worker_create(const char* script_address);
// Every call with a reply handler gets exactly one reply, failed or not.
void host_worker_call(int worker, const char* entry, const uint8_t* data, int length,
                      LpWorkerReplyCallback reply, void* user, uint32_t call);
void host_worker_destroy(int worker);
// Writes the page's global scriptDirectory text (zero-terminated, cut to fit)
// into `out`; returns its length, 0 when there is none.
int host_script_directory_get(char* out, int capacity);

// ---- Record file -----------------------------------------------------------
int host_record_open(const char* name);
void host_record_write(int record, const uint8_t* bytes, int length);
void host_record_finish(int record);

// ---- Notices (results ignored) ---------------------------------------------
void host_notice_start(LpPlayer* player);
void host_notice_release(LpPlayer* player);
void host_notice_buffering(LpPlayer* player);
void host_notice_buffer_full(LpPlayer* player);
void host_notice_buffer_empty(LpPlayer* player);
// `skipped`: pictures load shedding left undecoded or unshown in the second.
// `threads`: frame threads the video decoder uses (1 = none, 0 = no decoder of the core's).
void host_notice_stats(LpPlayer* player, int video_buffer_ms, int frames, int audio_bits,
                       int video_bits, int audio_buffer_ms, int32_t last_video_dts, int skipped, int threads);
void host_notice_sei(LpPlayer* player, const uint8_t* nal, int length, int32_t pts);
// Why the stream failed: `code` a failure code of results.h, `status` the
// HTTP status for kLpHttpStatus (else 0), `message` the text to show.
void host_notice_error(LpPlayer* player, int code, int status, const char* message);
void host_notice_warning(LpPlayer* player, int code, const char* message);  // playback goes on
void host_notice_picture(LpPlayer* player, int32_t pts);
void host_notice_video_info(LpPlayer* player, int width, int height, const char* codec);
void host_notice_audio_info(LpPlayer* player, int sample_rate, int channels, const char* decoder);
void host_notice_click(LpPlayer* player, int x, int y);

}  // extern "C"
