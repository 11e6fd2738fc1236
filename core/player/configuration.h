// Video configuration records: the decoding path chosen for them (the web
// view's decoders, the video worker, or the page's own decoder) and set up.
// A run's first record is taken at once. A record unlike the last (a camera
// set up anew with another codec or other parameters) is taken at the first
// key picture queued after it, as that picture is released: the pictures
// queued before it still reach the decoder they were meant for.
#pragma once

#include <cstdint>

struct AVPacket;
struct LpPlayer;

// A configuration record arrived (H.265 or H.264), in stream order.
void lp_take_configuration(LpPlayer* player, bool h265, const uint8_t* record, int length);
// The configuration a queued video packet was sent under (lp_tag_packet).
uint32_t lp_current_configuration(const LpPlayer* player);
// A video packet is released: a key picture of a newer configuration than the
// decoders have sets them up for it first.
void lp_configuration_due(LpPlayer* player, const AVPacket* packet);
