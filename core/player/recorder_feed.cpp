/*
 * Splits one FLV tag into its header and payload and hands the payload to the sink at most once,
 * labelled with a codec or configuration id, its times and a key flag. The sink's result is
 * returned, or 0 for a tag that is passed over.
 */
#include "recorder_feed.h"

#include "stream_format.h"

int lp_recorder_feed_tag(int type, const uint8_t* data, uint32_t size, uint32_t timestamp, LpPacketHandler sink,
                         void* user) {
  int32_t ts = int32_t(timestamp);
  if (type == kLpTagScript) return sink(user, LP_ID_SCRIPT, data, 0, ts, ts, 0);
  if (type == kLpTagAudio) {
    LpAudioHeader a;
    if (!lp_read_audio_header(data, size, &a)) return 0;
    const uint8_t* payload = data + a.offset;
    int length = int(size - a.offset);
    if (a.typed && a.packet_type == 0) {
      return sink(user, a.format == 10 ? LP_ID_AAC_CONFIG : LP_ID_OPUS_HEADER, payload, length, ts, ts, 0);
    }
    // An MP4 sample holds the raw frame: a header the source put in front goes.
    uint32_t adts = a.format == 10 ? lp_adts_header_size(payload, uint32_t(length)) : 0;
    // The id is the header's format times 16, so format 10 is sent as 160.
    return sink(user, a.format * 16, payload + adts, length - int(adts), ts, ts, 0);
  }
  LpVideoHeader h;
  if (type != kLpTagVideo || !lp_read_video_header(data, size, &h)) return 0;
  const int codec = h.codec;
  int key = h.frame_type == kLpFrameTypeKey ? kLpPacketKey : 0;
  const uint8_t* payload = data + h.offset;
  int length = int(size - h.offset);
  bool parsed = codec == LP_ID_H264 || codec == LP_ID_H265 || codec == LP_ID_AV1;
  if (parsed && h.packet_type == 0) {
    int id = codec == LP_ID_H264 ? LP_ID_AVC_CONFIG : codec == LP_ID_H265 ? LP_ID_HEVC_CONFIG : LP_ID_AV1_CONFIG;
    return sink(user, id, payload, length, ts, ts, 0);
  }
  if (parsed && h.packet_type == 1) {
    // The composition offset is added unsigned, so it wraps instead of overflowing: timestamp 1000
    // with offset -40 gives pts 960, while dts stays 1000.
    return sink(user, codec, payload, length, int32_t(timestamp + uint32_t(h.composition)), ts, key);
  }
  if (parsed) return 0;  // end of sequence and other packet types carry nothing to record
  return sink(user, codec, payload, length, ts, ts, key);
}
