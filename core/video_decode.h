// Decoders: opening FFmpeg decoders, decoding queued packets, and the video
// worker's replies.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct LpPlayer;

// An open decoder for the FFmpeg codec id, or nullptr with the reason in `why`.
AVCodecContext* lp_open_codec(int codec_id, int skip_loop_filter, bool skip_error_frame, char* why, size_t why_size);
// The player's decoder for the codec id, or nullptr (after printing why).
AVCodecContext* lp_open_decoder(LpPlayer* player, int codec_id);
// Whether a picture just decoded is shown. After the decoder rejected data
// (`wait_for_key` set), skip-error-frame mode hides pictures until one comes
// from a key-frame packet, which ends the wait.
bool lp_show_decoded(uint8_t* wait_for_key, bool key, bool skip_error_frame);
// Decodes one queued packet, audio or video by its stream index.
void lp_decode_packet(LpPlayer* player, AVPacket* packet);
// Decodes one audio packet into the audio FIFO (audio.cpp).
void lp_decode_audio_packet(LpPlayer* player, AVPacket* packet);
// Frees the resampler and its output frame at the end of a run (audio.cpp).
void lp_audio_release_run(LpPlayer* player);

// Worker replies (callbacks handed to host_worker_call).
// A worker call whose reply handler is one of the two below.
void lp_worker_call(LpPlayer* player, const char* entry, const uint8_t* data, int length,
                    void (*handler)(const uint8_t*, int, void*));
void on_open_video_codec(const uint8_t* reply, int length, void* player);
void on_decode_video_frame(const uint8_t* reply, int length, void* player);
// Sends the worker what a video configuration record asks of it.
void lp_worker_configure(LpPlayer* player, int codec_id);
