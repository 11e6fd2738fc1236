// Where a run's video is decoded, as the rest of the player asks it: the video
// worker, or the page (the worker may fail during a run, and packets queued
// for it are then decoded on the page).
#pragma once

#include <cstdint>

struct AVPacket;
struct LpPlayer;

// Whether the run's video goes to the video worker.
bool lp_decodes_in_worker(const LpPlayer* player);
// What a queued video packet carries beside its data: the configuration it
// was sent under (see configuration.h) and whether it was made behind room
// for the worker's header.
struct LpPacketTag {
  uint32_t configuration;
  bool worker_room;
};
void lp_tag_packet(AVPacket* packet, LpPacketTag tag);
LpPacketTag lp_packet_tag(const AVPacket* packet);
// A packet queued for the worker, decoded on the page after all: its data
// starts past that room.
void lp_skip_worker_room(AVPacket* packet);
