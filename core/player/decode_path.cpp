#include "decode_path.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include "player.h"
#include "worker_message.h"

namespace {

// What a marked packet's opaque field points at.
const uint8_t kWorkerRoom = 0;

}  // namespace

bool lp_decodes_in_worker(const LpPlayer* p) { return p->worker_mode && !p->run.worker_failed; }

void lp_mark_worker_room(AVPacket* packet) { packet->opaque = const_cast<uint8_t*>(&kWorkerRoom); }

void lp_skip_worker_room(AVPacket* packet) {
  if (packet->opaque != &kWorkerRoom || packet->size < kLpWorkerPacketHeader) return;
  packet->data += kLpWorkerPacketHeader;
  packet->size -= kLpWorkerPacketHeader;
  packet->opaque = nullptr;
}
