#include "payload_crypt.h"

#include "byte_order.h"
#include "stream_format.h"

namespace {

constexpr uint32_t kMinAudioSize = 33;
constexpr uint32_t kVideoNalStart = 5;  // after the (legacy-sized) video tag header

// Whole blocks from `start`; a block counts only while a byte of the region
// follows it, so the last 1 to 16 bytes always stay clear.
void crypt_region(const LpSm4Key* key, LpCryptDirection direction, uint8_t* region,
                  uint32_t start, uint32_t size) {
  for (uint64_t offset = start; offset + 16 < size; offset += 16) {
    if (direction == LpCryptDirection::kDecrypt) {
      lp_sm4_decrypt_block(key, region + offset);
    } else {
      lp_sm4_encrypt_block(key, region + offset);
    }
  }
}

}  // namespace

void lp_crypt_tag(const LpSm4Key* key, LpCryptDirection direction, int tag_type, uint8_t* data,
                  uint32_t size) {
  if (tag_type == kLpTagAudio) {
    if (size < kMinAudioSize) return;
    int sound_format = data[0] >> 4;
    bool has_packet_type = sound_format == 10 || sound_format == 13;  // AAC, Opus
    if (has_packet_type && data[1] == 0) return;                      // sequence header
    crypt_region(key, direction, data, has_packet_type ? 9 : 8, size);
  } else if (tag_type == kLpTagVideo) {
    if (size < 6 || data[1] == 0) return;  // too short, or a sequence header
    uint32_t pos = kVideoNalStart;
    while (size - pos >= 4) {
      uint32_t length = lp_be32(data + pos);
      if (length > size - pos - 4) break;
      crypt_region(key, direction, data + pos + 4, 1, length);  // NAL header byte stays clear
      pos += 4 + length;
    }
  }
}
