// Video decoding on the page's thread: a released packet is decoded and its
// pictures drawn.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

struct LpPlayer;

// The page decodes the run's video (no worker, or the worker failed): its
// decoder is opened for `codec_id` when none is open (the view too, when it
// is not), or takes a `changed` configuration at the next key picture.
void lp_page_decodes_video(LpPlayer* player, int codec_id, bool changed);
// Decodes one video packet with the player's decoder and draws what it shows.
void lp_decode_video_packet(LpPlayer* player, AVPacket* packet);
