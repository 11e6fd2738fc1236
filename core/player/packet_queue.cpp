/*
 * Holds packets in arrival order in a growing FFmpeg FIFO, where each entry owns its packet, and
 * keeps the count, bytes, dts span and key times in step with it. Packets enter through put and
 * leave through take, which get and drop share. Once aborted, the queue discards what is put and
 * answers -1 until a reset; a flush empties it but leaves the abort flag alone.
 */
#include "packet_queue.h"

#include <cstring>

namespace {

struct LpQueueEntry {
  AVPacket* packet;
  int32_t serial;
};

void update_duration(LpPacketQueue* q) { q->duration = q->last_dts - q->first_dts; }

}  // namespace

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
  std::memset(q->keys, 0, sizeof q->keys);
}

void lp_queue_put(LpPacketQueue* q, AVPacket* packet) {
  // The caller's packet ends up blank on every path, even when the packet is dropped for lack of
  // memory, so the caller can reuse it at once.
  AVPacket* owned = av_packet_alloc();
  if (!owned) {
    av_packet_unref(packet);
    return;
  }
  av_packet_move_ref(owned, packet);
  LpQueueEntry entry{owned, q->serial};
  // A write also fails once the FIFO has reached its growth limit; the new packet is then freed
  // and the counters stay untouched.
  if (q->aborted || !q->entries || av_fifo_write(q->entries, &entry, 1) < 0) {
    av_packet_free(&owned);
    return;
  }
  if ((owned->flags & AV_PKT_FLAG_KEY) && q->key_count < kLpMaxKeys) q->keys[q->key_count++] = owned->dts;
  q->packet_count++;
  q->byte_total += owned->size + 8;
  if (q->first_dts == AV_NOPTS_VALUE) q->first_dts = owned->dts;
  q->last_dts = owned->dts;
  update_duration(q);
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
  // Runs before first_dts moves on. With dts 0, 40 and 80 queued, taking the first leaves 80, and
  // taking the second leaves 40.
  update_duration(q);  // still spans from the packet being taken
  q->byte_total -= entry.packet->size + 8;
  LpQueueEntry next;
  // An empty queue goes back to AV_NOPTS_VALUE, so the next put starts a new span.
  q->first_dts = av_fifo_peek(q->entries, &next, 1, 0) >= 0 ? next.packet->dts : AV_NOPTS_VALUE;
  if ((entry.packet->flags & AV_PKT_FLAG_KEY) && q->key_count > 0) {
    std::memmove(q->keys, q->keys + 1, sizeof(int64_t) * size_t(q->key_count - 1));
    q->key_count--;
  }
  return entry.packet;
}

}  // namespace

int lp_queue_get(LpPacketQueue* q, AVPacket* out) {
  bool aborted;
  AVPacket* packet = take(q, &aborted);
  if (!packet) return aborted ? -1 : 0;
  // Moves the reference without releasing what out held, so out must be blank on entry; only the
  // empty shell is freed afterwards.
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
  q->serial++;
}

void lp_queue_abort(LpPacketQueue* q) { q->aborted = 1; }

void lp_queue_destroy(LpPacketQueue* q) {
  lp_queue_flush(q);
  av_fifo_freep2(&q->entries);
}
