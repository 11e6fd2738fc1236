// A packet queue: the FIFO of owned packets between the packet handler and the
// outputs, with the dts span it holds and the dts of its key packets, kept
// within a bound of stream time and bytes.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/fifo.h>
}

constexpr int kLpMaxKeys = 64;

// How much a queue may hold. Past either limit it sheds from the front: a
// video queue to its next key picture (a picture without its references
// decodes to garbage), an audio queue its oldest frames. 0 = no limit.
struct LpQueueBound {
  int64_t max_ms;     // stream time held (see held_ms)
  int32_t max_bytes;  // of byte_total
  bool to_key;        // shed whole pictures up to the next key picture
};

// The bounds the player gives its queues: a few times the buffer time, never
// under 15 s (a live queue stays near the buffer time; catch-up and the
// playback speed keep it there), and some tens of MiB of video (15 s of a
// 17 Mbit/s stream) or a few of audio. Only a stream whose timestamps never
// become due (video stamped far ahead of the audio clock, say) or that sends
// far faster than it plays reaches them; one core serves every player of a
// page, so each player's share of its memory stays bounded whatever it is sent.
constexpr int64_t kLpQueueMinMs = 15000;
constexpr int64_t kLpQueueBufferTimes = 4;
constexpr int32_t kLpVideoQueueMaxBytes = 32 << 20;
constexpr int32_t kLpAudioQueueMaxBytes = 4 << 20;
// A step between two packets' dts counts as held time up to this: a timestamp
// jump (a publisher restarting hours ahead) is not hours of stream held.
constexpr int64_t kLpQueueMaxStepMs = 5000;

LpQueueBound lp_video_queue_bound(int32_t buffer_time_ms);
LpQueueBound lp_audio_queue_bound(int32_t buffer_time_ms);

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

  LpQueueBound bound;
  // Stream time held: the sum of the steps between consecutive packets' dts,
  // each counted from 0 up to kLpQueueMaxStepMs, so that timestamps going
  // back or jumping ahead neither hide nor fake time held.
  int64_t held_ms;
  uint8_t waiting_for_key;  // shed to an empty queue: pictures wait for the next key picture
  int32_t shed_count;       // packets shed for the bound since the queue was made
};

bool lp_queue_init(LpPacketQueue* q);
void lp_queue_reset(LpPacketQueue* q);
// Takes over the packet's reference (the packet is left blank), then sheds
// from the front while the queue is past its bound.
void lp_queue_put(LpPacketQueue* q, AVPacket* packet);
// 1 with a packet moved into `out`, 0 when empty, -1 when aborted.
int lp_queue_get(LpPacketQueue* q, AVPacket* out);
// Takes the front packet and releases it; the same results as a get.
int lp_queue_drop(LpPacketQueue* q);
void lp_queue_flush(LpPacketQueue* q);
void lp_queue_abort(LpPacketQueue* q);
void lp_queue_destroy(LpPacketQueue* q);
