// Audio decoding into the output FIFO (the output's pull is an export:
// lp_audio_pull in exports.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

struct LpPlayer;

// Decodes one audio packet into the audio FIFO.
void lp_decode_audio_packet(LpPlayer* player, AVPacket* packet);
// Frees the resampler and its output frame at the end of a run.
void lp_audio_release_run(LpPlayer* player);
