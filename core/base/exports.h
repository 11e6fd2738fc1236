// The core's exported entry points and the callbacks it hands to its host.
#pragma once

#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define LP_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define LP_EXPORT extern "C"
#endif

struct LpPlayer;

// Module level.
LP_EXPORT int lp_init(int, int);
// Decodes a few built-in pictures so the decoders' code is ready before the first stream.
LP_EXPORT int lp_warm_up();
LP_EXPORT const char* lp_version(void);

// Player instance.
LP_EXPORT LpPlayer* lp_create(void);
LP_EXPORT int lp_destroy(LpPlayer* player, int notify);
LP_EXPORT int lp_start(LpPlayer* player, const char* address, int);
LP_EXPORT int lp_stop(LpPlayer* player);
LP_EXPORT int lp_use_worker(LpPlayer* player, const char* directory);
LP_EXPORT int lp_set_scale_mode(LpPlayer* player, int mode);
LP_EXPORT int lp_set_buffer_time(LpPlayer* player, int milliseconds);
LP_EXPORT int lp_set_skip_loop_filter(LpPlayer* player, int level);
LP_EXPORT int lp_skip_error_frame(LpPlayer* player);
LP_EXPORT int lp_enable_audio(LpPlayer* player, int on);
LP_EXPORT int lp_enable_video(LpPlayer* player, int on);
LP_EXPORT int lp_set_crypto_key(LpPlayer* player, const char* key);
LP_EXPORT int lp_set_pause(LpPlayer* player, int on);
LP_EXPORT int lp_set_volume(LpPlayer* player, float volume);
LP_EXPORT int lp_audio_state(LpPlayer* player);
LP_EXPORT int lp_audio_resume(LpPlayer* player);

// View and renderer.
LP_EXPORT int lp_set_view(LpPlayer* player, const char* canvas, int);
LP_EXPORT int lp_on_resize(LpPlayer* player, int rotation, int orientation);
LP_EXPORT int lp_view_resized(LpPlayer* player);
LP_EXPORT int resize_view(LpPlayer* player, unsigned width, unsigned height, int value);
LP_EXPORT int lp_set_scale_level(LpPlayer* player, float x, float y, float level);
LP_EXPORT int lp_set_canvas_scale_level(LpPlayer* player, float x, float y, float level);
LP_EXPORT int lp_clear_view(LpPlayer* player);
// A screenshot of the picture drawn on a 2D canvas, whole: host_whole_picture gets it (at once, or when
// the video worker answers). 0 when there is none to give (the canvas itself is then the screenshot).
LP_EXPORT int lp_take_whole_picture(LpPlayer* player);
LP_EXPORT int lp_canvas_click(LpPlayer* player, int x, int y);
LP_EXPORT int lp_canvas_gesture(LpPlayer* player);

// Recording.
LP_EXPORT int lp_start_record(LpPlayer* player, const char* name);
LP_EXPORT int lp_stop_record(LpPlayer* player);

// Callbacks handed to the host.
LP_EXPORT int lp_on_data(LpPlayer* player, int code, const uint8_t* bytes, int length);
LP_EXPORT int lp_on_packet(LpPlayer* player, int codec_id, const uint8_t* data, int length,
                           int32_t pts, int32_t dts, int flags);
LP_EXPORT void lp_video_tick(LpPlayer* player);
LP_EXPORT void lp_stats_tick(LpPlayer* player);
LP_EXPORT int lp_feed_failed(LpPlayer* player);
LP_EXPORT int lp_audio_pull(LpPlayer* player, float* left, float* right, int frames);
