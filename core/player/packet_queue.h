// A packet queue: the FIFO of owned packets between the packet handler and the
// outputs, with the dts span it holds and the dts of its key packets.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/fifo.h>
}

constexpr int kLpMaxKeys = 64;

struct LpPacketQueue {
  AVFifo* entries;  // LpQueueEntry
  int32_t packet_count;
  int32_t byte_total;  // sum of (size + 8)
  int64_t first_dts;   // AV_NOPTS_VALUE when empty or after a reset
  int64_t last_dts;
  int64_t duration;    // ms, last dts - first dts
  int32_t aborted;
  int32_t serial;
  int32_t key_count;
  int64_t keys[kLpMaxKeys];  // dts of queued key packets, in queue order
};

bool lp_queue_init(LpPacketQueue* q);
void lp_queue_reset(LpPacketQueue* q);
// Takes over the packet's reference (the packet is left blank).
void lp_queue_put(LpPacketQueue* q, AVPacket* packet);
// 1 with a packet moved into `out`, 0 when empty, -1 when aborted.
int lp_queue_get(LpPacketQueue* q, AVPacket* out);
// Takes the front packet and releases it; the same results as a get.
int lp_queue_drop(LpPacketQueue* q);
void lp_queue_flush(LpPacketQueue* q);
void lp_queue_abort(LpPacketQueue* q);
void lp_queue_destroy(LpPacketQueue* q);
