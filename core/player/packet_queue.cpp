/*
 * A first-in, first-out queue of packets it owns, with running totals of count, bytes, held time
 * and key picture times. A put appends and then sheds from the front while the queue is past its
 * bound; get, drop and shedding all remove through take, which keeps the totals in step. Abort
 * refuses both putting and taking until a reset. Reset does not remove entries, so flush comes
 * before it, as lp_stop does.
 */
#include "packet_queue.h"

#include <algorithm>
#include <cstring>

namespace {

struct LpQueueEntry {
  AVPacket* packet;
  int32_t serial;
  int32_t step_ms;  // held time this packet adds after the one before it
};

void update_duration(LpPacketQueue* q) { q->duration = q->last_dts - q->first_dts; }

// A limit of zero or less is switched off, and a queue exactly at its limit is still within it.
bool past_bound(const LpPacketQueue* q) {
  return (q->bound.max_ms > 0 && q->held_ms > q->bound.max_ms) ||
         (q->bound.max_bytes > 0 && q->byte_total > q->bound.max_bytes);
}

bool front_is_key(const LpPacketQueue* q) {
  LpQueueEntry front;
  return av_fifo_peek(q->entries, &front, 1, 0) >= 0 && (front.packet->flags & AV_PKT_FLAG_KEY);
}

void shed(LpPacketQueue* q);

}  // namespace

LpQueueBound lp_video_queue_bound(int32_t buffer_time_ms) {
  return {std::max(kLpQueueMinMs, kLpQueueBufferTimes * buffer_time_ms), kLpVideoQueueMaxBytes, true};
}

// Sound sheds packet by packet: it has no key pictures to resume from.
LpQueueBound lp_audio_queue_bound(int32_t buffer_time_ms) {
  return {std::max(kLpQueueMinMs, kLpQueueBufferTimes * buffer_time_ms), kLpAudioQueueMaxBytes, false};
}

// The bound starts at zero, so nothing is shed until one is set.
bool lp_queue_init(LpPacketQueue* q) {
  std::memset(q, 0, sizeof *q);
  q->entries = av_fifo_alloc2(1, sizeof(LpQueueEntry), AV_FIFO_FLAG_AUTO_GROW);
  av_fifo_auto_grow_limit(q->entries, 1u << 20);  // entries, not bytes of packets
  q->first_dts = AV_NOPTS_VALUE;
  q->last_dts = AV_NOPTS_VALUE;
  return q->entries != nullptr;
}

void lp_queue_reset(LpPacketQueue* q) {
  q->duration = 0;
  q->first_dts = AV_NOPTS_VALUE;
  q->last_dts = AV_NOPTS_VALUE;
  q->aborted = 0;
  q->serial++;
  q->waiting_for_key = 0;
  std::memset(q->keys, 0, sizeof q->keys);
}

// Takes over the packet's reference on every path, also when the packet is refused or memory runs
// out; the caller gets `packet` back blank.
void lp_queue_put(LpPacketQueue* q, AVPacket* packet) {
  AVPacket* owned = av_packet_alloc();
  if (!owned) {
    av_packet_unref(packet);
    return;
  }
  av_packet_move_ref(owned, packet);
  bool key = owned->flags & AV_PKT_FLAG_KEY;
  if (q->waiting_for_key && !key) {  // a picture whose references were shed
    av_packet_free(&owned);
    q->shed_count++;
    return;
  }
  // Clamped so that a time line jump does not look like held time: dts 1000 then 1040 adds 40, a
  // step back adds 0, and a huge leap adds at most kLpQueueMaxStepMs.
  int64_t step = q->packet_count > 0 ? std::clamp<int64_t>(owned->dts - q->last_dts, 0, kLpQueueMaxStepMs) : 0;
  LpQueueEntry entry{owned, q->serial, int32_t(step)};
  if (q->aborted || !q->entries || av_fifo_write(q->entries, &entry, 1) < 0) {
    av_packet_free(&owned);
    return;
  }
  q->waiting_for_key = 0;
  if (key && q->key_count < kLpMaxKeys) q->keys[q->key_count++] = owned->dts;
  q->packet_count++;
  // The 8 bytes added per packet must match what take subtracts, or the total drifts.
  q->byte_total += owned->size + 8;
  q->held_ms += step;
  if (q->first_dts == AV_NOPTS_VALUE) q->first_dts = owned->dts;
  q->last_dts = owned->dts;
  update_duration(q);
  // This can shed the packet just added too, when it alone exceeds the byte limit.
  if (past_bound(q)) shed(q);
}

namespace {

// Takes the front entry's packet with the queue's bookkeeping; nullptr when
// empty, `aborted` set when the queue is aborted.
AVPacket* take(LpPacketQueue* q, bool* aborted) {
  *aborted = q->aborted;
  if (q->aborted) return nullptr;
  LpQueueEntry entry;
  if (!q->entries || av_fifo_read(q->entries, &entry, 1) < 0) return nullptr;
  q->packet_count--;
  update_duration(q);  // still spans from the packet being taken
  q->byte_total -= entry.packet->size + 8;
  LpQueueEntry next;
  bool more = av_fifo_peek(q->entries, &next, 1, 0) >= 0;
  q->first_dts = more ? next.packet->dts : AV_NOPTS_VALUE;
  // With steps 0, 40, 40 the held time is 80; taking the first subtracts the next one's 40 and
  // leaves 40.
  q->held_ms = more ? q->held_ms - next.step_ms : 0;  // the new front's step is no longer between two held packets
  if ((entry.packet->flags & AV_PKT_FLAG_KEY) && q->key_count > 0) {
    std::memmove(q->keys, q->keys + 1, sizeof(int64_t) * size_t(q->key_count - 1));
    q->key_count--;
  }
  return entry.packet;
}

void shed(LpPacketQueue* q) {
  bool aborted;
  while (past_bound(q) && q->packet_count > 0) {
    // Drops at least one packet, so a key picture at the front goes too, then on to the next key:
    // K P P K P becomes K P. Stopping midway would leave pictures whose references are gone.
    do {
      AVPacket* dropped = take(q, &aborted);
      if (!dropped) return;
      av_packet_free(&dropped);
      q->shed_count++;
    } while (q->bound.to_key && q->packet_count > 0 && !front_is_key(q));
    // Pictures after the shed ones need the key picture that starts them.
    if (q->bound.to_key && q->packet_count == 0) q->waiting_for_key = 1;
  }
}

}  // namespace

// Gives 1 with a packet moved into `out`, 0 when empty and -1 when aborted; `out` is untouched
// unless it gives 1.
int lp_queue_get(LpPacketQueue* q, AVPacket* out) {
  bool aborted;
  AVPacket* packet = take(q, &aborted);
  if (!packet) return aborted ? -1 : 0;
  av_packet_move_ref(out, packet);
  av_packet_free(&packet);
  return 1;
}

int lp_queue_drop(LpPacketQueue* q) {
  bool aborted;
  AVPacket* packet = take(q, &aborted);
  if (!packet) return aborted ? -1 : 0;
  av_packet_free(&packet);
  return 1;
}

void lp_queue_flush(LpPacketQueue* q) {
  LpQueueEntry entry;
  while (q->entries && av_fifo_read(q->entries, &entry, 1) >= 0) av_packet_free(&entry.packet);
  q->packet_count = 0;
  q->byte_total = 0;
  q->duration = 0;
  q->key_count = 0;
  q->held_ms = 0;
  q->serial++;
}

void lp_queue_abort(LpPacketQueue* q) { q->aborted = 1; }

void lp_queue_destroy(LpPacketQueue* q) {
  lp_queue_flush(q);
  // The flush has to come first: the FIFO holds only pointers, and freeing it does not free the
  // packets.
  av_fifo_freep2(&q->entries);
}
