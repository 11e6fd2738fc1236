// The demultiplexer: parses FLV audio and video tag bodies (legacy and enhanced
// video headers) and hands each elementary packet to a packet handler with a
// codec id.
#pragma once

#include <cstddef>
#include <cstdint>

// Codec ids handed to the packet handler.
enum LpCodecId : int {
  LP_ID_UNKNOWN_FOURCC = 0,
  LP_ID_H264_SEI = 6,
  LP_ID_H264 = 7,
  LP_ID_H265 = 12,
  LP_ID_AV1 = 13,
  LP_ID_VVC = 15,
  LP_ID_MP3 = 32,
  LP_ID_G711_ALAW = 112,
  LP_ID_G711_MULAW = 128,
  LP_ID_AAC = 160,
  LP_ID_OPUS = 208,
  LP_ID_MP3_8K = 224,
  LP_ID_AAC_CONFIG = 0x10A0,   // 4256 AudioSpecificConfig
  LP_ID_OPUS_HEADER = 0x11D0,  // 4560
  LP_ID_AVC_CONFIG = 0x2007,   // 8199
  LP_ID_HEVC_CONFIG = 0x210C,  // 8460
  LP_ID_AV1_CONFIG = 0x220D,   // 8717
  LP_ID_SCRIPT = 0x4000,       // 16384, recorder only
};

enum LpFrameForm : int { LP_FRAME_ANNEX_B = 0, LP_FRAME_LENGTH_PREFIXED = 1 };

typedef int (*LpPacketHandler)(void* user, int codec_id, const uint8_t* data, int length,
                               int32_t pts, int32_t dts, int flags);

constexpr int kLpMaxParameterSetBytes = 4096;
constexpr int kLpMaxHevcParameterSets = 64;
constexpr int kLpMaxParameterSets = 288;  // H.264 allows 31 SPS + 255 PPS
constexpr int kLpMaxPceBytes = 320;

struct LpAacConfig {
  bool usable;  // can be expressed in an ADTS header
  int object_type;
  int frequency_index;
  int channel_config;
  uint8_t pce[kLpMaxPceBytes];  // program config element, ID_PCE bits first
  int pce_size;
  bool pce_pending;  // written once, after the header of the next frame
};

struct LpDemuxer {
  LpPacketHandler handler;
  void* user;
  int frame_form;
  uint8_t* out;  // ADTS and Annex B output, reused
  size_t out_capacity;
  LpAacConfig aac;
  // Parameter sets of the last H.264/H.265 configuration record, each behind a start code.
  int config_codec;  // LP_ID_H264 or LP_ID_H265, 0 = none
  int nal_length_size;
  uint8_t parameter_sets[kLpMaxParameterSetBytes + 4 * kLpMaxParameterSets];
  int parameter_sets_size;
};

// The header of an FLV audio tag.
struct LpAudioHeader {
  int format;       // SoundFormat (10 AAC, 13 Opus, 7/8 G.711, ...)
  bool typed;       // AAC and Opus carry a packet type byte
  int packet_type;  // with `typed`: 0 = configuration (AudioSpecificConfig, Opus header)
  uint32_t offset;  // where the payload starts
};

// Reads an audio tag's header; false when the tag is too short for it.
bool lp_read_audio_header(const uint8_t* data, uint32_t size, LpAudioHeader* out);

// The size of the ADTS header (7, or 9 with a CRC) when an AAC frame already is
// one whole ADTS frame: the sync word 0xFFF, layer 0, and a frame length equal
// to the frame's own. 0 for a raw frame. Some gateways send AAC this way.
uint32_t lp_adts_header_size(const uint8_t* frame, uint32_t size);

// The header of an FLV video tag, legacy or enhanced (FourCC).
struct LpVideoHeader {
  int codec;             // codec id: the legacy CodecID, or 12/13/15/0 for hvc1/av01/vvc1/other FourCCs
  int frame_type;        // 1 = key frame
  int packet_type;       // 1 = coded frames (enhanced type 3 is read as 1)
  bool has_packet_type;  // codecs whose tags carry a packet type
  int32_t composition;   // ms
  uint32_t offset;       // where the payload starts
};

// Reads a video tag's header; false when the tag is too short for it.
bool lp_read_video_header(const uint8_t* data, uint32_t size, LpVideoHeader* out);

LpDemuxer* lp_demux_create(LpPacketHandler handler, void* user);
void lp_demux_release(LpDemuxer* demuxer);
void lp_demux_set_frame_form(LpDemuxer* demuxer, int form);
// One complete tag; returns the handler's result, or kLpTagSkipped for a tag it cannot use.
int lp_demux_tag(LpDemuxer* demuxer, int type, const uint8_t* data, uint32_t size,
                 uint32_t timestamp);
