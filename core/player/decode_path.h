// Where a run's video is decoded, as the rest of the player asks it: the video
// worker, or the page (the worker may fail during a run, and packets queued
// for it are then decoded on the page).
#pragma once

struct AVPacket;
struct LpPlayer;

// Whether the run's video goes to the video worker.
bool lp_decodes_in_worker(const LpPlayer* player);
// Marks a packet made behind room for the worker's header.
void lp_mark_worker_room(AVPacket* packet);
// A packet queued for the worker, decoded on the page after all: its data
// starts past that room.
void lp_skip_worker_room(AVPacket* packet);
