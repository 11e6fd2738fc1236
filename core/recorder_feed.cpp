/*
 * Turns one FLV tag body into at most one packet for the sink: it reads the codec, packet type and
 * composition offset from the leading bytes, then passes on the payload behind them under a codec
 * or configuration id. The result is the sink's own, or 0 when the tag is too short or holds
 * nothing to pass on.
 */
#include "recorder_feed.h"

namespace {

constexpr int kTagAudio = 8;
constexpr int kTagVideo = 9;
constexpr int kTagScript = 18;

int32_t signed24(const uint8_t* p) {
  int32_t v = int32_t((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
  // Extends the sign by hand: 0xFFFFFE is 16777214, and less 16777216 that gives -2.
  return (v & 0x800000) ? v - 0x1000000 : v;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

int lp_recorder_feed_tag(int type, const uint8_t* data, uint32_t size, uint32_t timestamp, LpPacketHandler sink,
                         void* user) {
  int32_t ts = int32_t(timestamp);
  if (type == kTagScript) return sink(user, LP_ID_SCRIPT, data, 0, ts, ts, 0);
  if (type == kTagAudio) {
    if (size < 1) return 0;
    int format = data[0] >> 4;
    bool typed = format == 10 || format == 13;  // AAC, Opus carry a packet type byte
    if (typed && size < 2) return 0;
    if (typed && data[1] == 0) {
      return sink(user, format == 10 ? LP_ID_AAC_CONFIG : LP_ID_OPUS_HEADER, data + 2, int(size - 2), ts, ts, 0);
    }
    uint32_t header = typed ? 2 : 1;
    // The id keeps the format in the high four bits, as in the tag byte, with the low bits
    // cleared: AAC gives 10 * 16 = 160.
    return sink(user, format * 16, data + header, int(size - header), ts, ts, 0);
  }
  if (type != kTagVideo || size < 1) return 0;

  int codec, frame_type, packet_type = 1;
  int32_t composition = 0;
  uint32_t offset;
  if ((data[0] & 0x80) && size >= 5) {  // enhanced header
    frame_type = (data[0] >> 4) & 7;
    packet_type = data[0] & 0x0f;
    uint32_t fourcc = be32(data + 1);
    codec = fourcc == 0x68766331 ? LP_ID_H265 : fourcc == 0x61763031 ? LP_ID_AV1
          : fourcc == 0x76766331 ? LP_ID_VVC : LP_ID_UNKNOWN_FOURCC;
    offset = 5;
    if ((codec == LP_ID_H265 || codec == LP_ID_VVC) && packet_type == 1 && size >= 8) {
      composition = signed24(data + 5);
      offset = 8;
    } else if (packet_type == 3) {
      // Type 3 is a coded frame that carries no composition offset, so it counts as type 1 with
      // the offset left at 0.
      packet_type = 1;
    }
  } else {
    frame_type = data[0] >> 4;
    codec = data[0] & 0x0f;
    offset = 1;
    if (codec == LP_ID_H264 || codec >= 12) {
      if (size < 5) return 0;
      packet_type = data[1];
      composition = signed24(data + 2);
      offset = 5;
    }
  }
  int key = frame_type == 1 ? 1 : 0;
  const uint8_t* payload = data + offset;
  int length = int(size - offset);
  bool parsed = codec == LP_ID_H264 || codec == LP_ID_H265 || codec == LP_ID_AV1;
  if (parsed && packet_type == 0) {
    int id = codec == LP_ID_H264 ? LP_ID_AVC_CONFIG : codec == LP_ID_H265 ? LP_ID_HEVC_CONFIG : LP_ID_AV1_CONFIG;
    return sink(user, id, payload, length, ts, ts, 0);
  }
  if (parsed && packet_type == 1) {
    // Added as unsigned so that it wraps instead of overflowing: a tag at 1000 with offset 80 goes
    // out with the times 1080 and 1000.
    return sink(user, codec, payload, length, int32_t(timestamp + uint32_t(composition)), ts, key);
  }
  if (parsed) return 0;  // end of sequence and other packet types carry nothing to record
  return sink(user, codec, payload, length, ts, ts, key);
}
