// Notices to the host, held back until the core has returned.
//
// A notice's handler is page code, and page code may stop or destroy the
// player (a reconnect rule on an error, a page that drops a tile on a
// warning). Run from deep inside a tick, that would free the packet, the
// decoder or the instance the core is still using. So a notice raised during
// a call into the core waits in one queue, copied, and every notice waiting
// is delivered, in the order raised, as the outermost call into the core
// returns: a handler then finds the core between calls, where stopping,
// destroying or starting again is as safe as from any other page code.
//
// Every entry point and callback the host calls that can raise a notice opens
// an LpCoreCall for its duration. A notice raised outside any (there is none
// today) goes out at once. Only the page's thread raises notices.
#pragma once

#include <cstdint>

struct LpPlayer;

// Marks one call into the core; the outermost one delivers the notices held
// back when it ends.
struct LpCoreCall {
  LpCoreCall();
  ~LpCoreCall();
  LpCoreCall(const LpCoreCall&) = delete;
  LpCoreCall& operator=(const LpCoreCall&) = delete;
};

// Whether a call into the core is under way (notices would wait).
bool lp_in_core_call();
// Forgets the notices still waiting for `player` (it is being destroyed).
void lp_notices_forget(LpPlayer* player);

// The notices of host.h, each held back while a call is under way; texts and
// bytes are copied.
void lp_notice_start(LpPlayer* player);
void lp_notice_buffering(LpPlayer* player);
void lp_notice_buffer_full(LpPlayer* player);
void lp_notice_buffer_empty(LpPlayer* player);
void lp_notice_stats(LpPlayer* player, int video_buffer_ms, int frames, int audio_bits, int video_bits,
                     int audio_buffer_ms, int32_t last_video_dts, int skipped, int threads);
void lp_notice_sei(LpPlayer* player, const uint8_t* nal, int length, int32_t pts);
void lp_notice_error(LpPlayer* player, int code, int status, const char* message);
void lp_notice_warning(LpPlayer* player, int code, const char* message);
void lp_notice_picture(LpPlayer* player, int32_t pts);
void lp_notice_video_info(LpPlayer* player, int width, int height, const char* codec);
void lp_notice_audio_info(LpPlayer* player, int sample_rate, int channels, const char* decoder);
void lp_notice_click(LpPlayer* player, int x, int y);
