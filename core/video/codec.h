// Opening FFmpeg decoders and the rule for showing what they decode; shared by
// the player's own decoding, the warm-up and the video worker.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// An open decoder for the FFmpeg codec id, decoding with `threads` frame
// threads (1: on the calling thread alone), or nullptr with the reason in `why`.
AVCodecContext* lp_open_codec(int codec_id, int skip_loop_filter, bool skip_error_frame, int threads, char* why,
                              size_t why_size);
// Whether a picture just decoded is shown. After the decoder rejected data
// (`wait_for_key` set), skip-error-frame mode hides pictures until one comes
// from a key-frame packet, which ends the wait.
bool lp_show_decoded(uint8_t* wait_for_key, bool key, bool skip_error_frame);
