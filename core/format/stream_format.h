// The numbers of the FLV format the core reads: one home for each, used by
// the reader, demultiplexer, decryption, recorder feed and entry points alike
// (the result codes have theirs in results.h).
#pragma once

#include "results.h"

#include <cstdint>

// FLV tag types.
constexpr int kLpTagAudio = 8;
constexpr int kLpTagVideo = 9;
constexpr int kLpTagScript = 18;

// A FourCC of the enhanced video tag header, as its four bytes read big-endian.
constexpr uint32_t lp_fourcc(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
         uint32_t(uint8_t(code[3]));
}
constexpr uint32_t kLpFourccHevc = lp_fourcc("hvc1");
constexpr uint32_t kLpFourccVvc = lp_fourcc("vvc1");
constexpr uint32_t kLpFourccAv1 = lp_fourcc("av01");

// Key frames: the FLV video FrameType of one, and the bit of the packet
// handler's `flags` that marks one (FFmpeg's AV_PKT_FLAG_KEY, which the core
// passes it on as).
constexpr int kLpFrameTypeKey = 1;
constexpr int kLpPacketKey = 1;

// The `code` of lp_on_data: what the host hands over.
constexpr int kLpDataChunk = 2;   // bytes of the stream
// Below 0: the loader failed (results.h names why); the bytes are its message.
