#include "decode_path.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include "player.h"
#include "worker_message.h"

bool lp_decodes_in_worker(const LpPlayer* p) { return p->worker_mode && !p->run.worker_failed; }

// The tag lives in the packet's opaque field, which FFmpeg keeps for its
// user and carries along with the packet's references: the configuration
// above the lowest bit, the worker's room in it.
void lp_tag_packet(AVPacket* packet, LpPacketTag tag) {
  packet->opaque = reinterpret_cast<void*>((uintptr_t(tag.configuration) << 1) | (tag.worker_room ? 1u : 0u));
}

LpPacketTag lp_packet_tag(const AVPacket* packet) {
  auto bits = reinterpret_cast<uintptr_t>(packet->opaque);
  return LpPacketTag{uint32_t(bits >> 1), (bits & 1) != 0};
}

void lp_skip_worker_room(AVPacket* packet) {
  LpPacketTag tag = lp_packet_tag(packet);
  if (!tag.worker_room || packet->size < kLpWorkerPacketHeader) return;
  packet->data += kLpWorkerPacketHeader;
  packet->size -= kLpWorkerPacketHeader;
  tag.worker_room = false;
  lp_tag_packet(packet, tag);
}
