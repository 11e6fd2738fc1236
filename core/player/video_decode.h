// Video decoding on the page's thread: a released packet is decoded and its
// pictures drawn.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

struct LpPlayer;

// Decodes one video packet with the player's decoder and draws what it shows.
void lp_decode_video_packet(LpPlayer* player, AVPacket* packet);
