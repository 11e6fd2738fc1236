#include "demux.h"

#include "bit_reader.h"
#include "buffer.h"
#include "byte_cursor.h"
#include "byte_order.h"
#include "stream_format.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kAdtsHeaderSize = 7;
constexpr uint32_t kMaxAdtsFrame = 4095;
constexpr uint32_t kAnnexBSlack = 4096;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// ---- bit access for the AudioSpecificConfig ---------------------------------
struct BitWriter {
  uint8_t* data;
  uint32_t capacity_bits;
  uint32_t pos = 0;
  bool overrun = false;
  void write(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (pos >= capacity_bits) {
        overrun = true;
        return;
      }
      uint8_t bit = (v >> i) & 1;
      uint8_t& byte = data[pos >> 3];
      byte = uint8_t((byte & ~(0x80 >> (pos & 7))) | (bit << (7 - (pos & 7))));
      pos++;
    }
  }
  uint32_t copy(LpBitReader& in, int n) {
    uint32_t v = in.read(n);
    write(v, n);
    return v;
  }
  void align() { pos = (pos + 7) & ~7u; }
};

int read_object_type(LpBitReader& bits) {
  int type = int(bits.read(5));
  return type == 31 ? 32 + int(bits.read(6)) : type;
}

// Copies a program config element behind the 3-bit ID_PCE, as an ADTS frame's
// first raw element carries it. Returns the bytes written, 0 on a short config.
int copy_program_config(LpBitReader& in, uint8_t* out) {
  std::memset(out, 0, kLpMaxPceBytes);
  BitWriter w{out, kLpMaxPceBytes * 8};
  w.write(5, 3);  // ID_PCE
  w.copy(in, 10);  // element tag, object type, sampling index
  int five_bit = int(w.copy(in, 4)) + int(w.copy(in, 4)) + int(w.copy(in, 4));  // front, side, back
  int four_bit = int(w.copy(in, 2)) + int(w.copy(in, 3));                       // lfe, assoc data
  five_bit += int(w.copy(in, 4));                                              // coupling
  for (int i = 0; i < 3; i++) {  // mono, stereo, matrix mixdown
    if (w.copy(in, 1)) w.copy(in, i == 2 ? 3 : 4);
  }
  for (int bits = five_bit * 5 + four_bit * 4; bits > 0; bits -= 16) w.copy(in, bits > 16 ? 16 : bits);
  w.align();
  in.align();
  for (uint32_t comment = w.copy(in, 8); comment > 0; comment--) w.copy(in, 8);
  if (in.overrun || w.overrun) return 0;
  return int(w.pos / 8);
}

void parse_aac_config(const uint8_t* data, uint32_t size, LpAacConfig* config) {
  std::memset(config, 0, sizeof *config);
  LpBitReader bits{data, size * 8};
  int object_type = read_object_type(bits);
  int frequency_index = int(bits.read(4));
  if (frequency_index == 15) return;  // explicit rates cannot be put in ADTS
  int channel_config = int(bits.read(4));
  if (object_type == 5 || object_type == 29) {  // SBR/PS: the core object type follows
    if (bits.read(4) == 15) bits.read(24);
    object_type = read_object_type(bits);
  }
  if (bits.overrun || object_type < 1 || object_type > 4) return;
  config->object_type = object_type;
  config->frequency_index = frequency_index;
  config->channel_config = channel_config;
  if (channel_config == 0) {
    bits.read(1);                       // frame length flag
    if (bits.read(1)) bits.read(14);    // depends on core coder: core coder delay
    bits.read(1);                       // extension flag
    config->pce_size = copy_program_config(bits, config->pce);
    config->pce_pending = config->pce_size > 0;
  }
  config->usable = !bits.overrun;
}

bool ensure_output(LpDemuxer* d, size_t size) { return lp_reserve(&d->out, &d->out_capacity, size); }

// ---- NAL units ---------------------------------------------------------------
bool is_parameter_set(int codec, uint8_t header) {
  if (codec == LP_ID_H264) {
    int type = header & 0x1f;
    return type == 7 || type == 8;
  }
  int type = (header >> 1) & 0x3f;
  return type >= 32 && type <= 34;
}

bool is_random_access(int codec, uint8_t header) {
  if (codec == LP_ID_H264) return (header & 0x1f) == 5;
  int type = (header >> 1) & 0x3f;
  return type >= 16 && type <= 23;
}

bool starts_with_start_code(const uint8_t* p, uint32_t n) {
  return n >= 3 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (n >= 4 && p[2] == 0 && p[3] == 1));
}

// Calls visit(unit, length) for each NAL unit of a length-prefixed payload;
// false, before any call, when the lengths do not walk the payload exactly.
template <typename Visit>
bool for_each_prefixed_nal(const uint8_t* p, uint32_t n, int length_size, Visit visit) {
  for (int pass = 0; pass < 2; pass++) {  // check the whole walk, then visit
    LpByteCursor in{p, n};
    while (in.left() > 0) {
      uint32_t length = in.be(length_size);
      const uint8_t* unit = in.take(length);
      if (in.overrun) return false;
      if (pass == 1 && length > 0) visit(unit, length);
    }
  }
  return true;
}

// Calls visit(unit, length) for each NAL unit of a payload in length-prefixed
// or start-code form; false when the payload cannot be split. The lengths are
// tried first: a 4-byte length of 256 to 511 begins with the bytes 00 00 01,
// so a start code at the front alone does not tell the forms apart.
template <typename Visit>
bool for_each_nal(const uint8_t* p, uint32_t n, int length_size, Visit visit) {
  if (for_each_prefixed_nal(p, n, length_size, visit)) return true;
  if (!starts_with_start_code(p, n)) return false;
  uint32_t pos = 0;
  uint32_t unit_start = 0;
  bool in_unit = false;
  while (pos + 3 <= n) {
    if (p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1) {
      if (in_unit) {
        uint32_t end = pos;
        while (end > unit_start && p[end - 1] == 0) end--;
        if (end > unit_start) visit(p + unit_start, end - unit_start);
      }
      pos += 3;
      unit_start = pos;
      in_unit = true;
    } else {
      pos++;
    }
  }
  if (in_unit && n > unit_start) visit(p + unit_start, n - unit_start);
  return true;
}

// Rewrites a frame into Annex B form in d->out; returns its size, or -1 when
// the frame cannot be split or does not fit.
int64_t rewrite_annex_b(LpDemuxer* d, int codec, const uint8_t* payload, uint32_t size,
                        uint32_t tag_size) {
  int length_size = d->config_codec ? d->nal_length_size : 4;
  bool seen_parameter_set = false;
  bool needs_parameter_sets = false;
  bool split = for_each_nal(payload, size, length_size, [&](const uint8_t* unit, uint32_t) {
    if (is_parameter_set(codec, unit[0])) seen_parameter_set = true;
    if (is_random_access(codec, unit[0]) && !seen_parameter_set) needs_parameter_sets = true;
  });
  if (!split || !ensure_output(d, tag_size + kAnnexBSlack)) return -1;

  uint64_t used = 0;
  bool fits = true;
  auto put = [&](const uint8_t* bytes, uint32_t n) {
    if (used + n > d->out_capacity) {
      fits = false;
      return;
    }
    std::memcpy(d->out + used, bytes, n);
    used += n;
  };
  if (needs_parameter_sets && d->config_codec == codec) put(d->parameter_sets, uint32_t(d->parameter_sets_size));
  for_each_nal(payload, size, length_size, [&](const uint8_t* unit, uint32_t n) {
    put(kStartCode, 4);
    put(unit, n);
  });
  return fits ? int64_t(used) : -1;
}

// Keeps the parameter sets of an AVC or HEVC configuration record, within the
// limits; parsing stops where the record runs past its end or the limits.
void keep_parameter_sets(LpDemuxer* d, int codec, const uint8_t* record, uint32_t size) {
  d->config_codec = codec;
  d->parameter_sets_size = 0;
  d->nal_length_size = 4;
  int units = 0;
  int max_units = codec == LP_ID_H265 ? kLpMaxHevcParameterSets : kLpMaxParameterSets;
  int raw_bytes = 0;
  auto keep = [&](const uint8_t* unit, uint32_t n) {
    if (units >= max_units || raw_bytes + int(n) > kLpMaxParameterSetBytes) return false;
    std::memcpy(d->parameter_sets + d->parameter_sets_size, kStartCode, 4);
    std::memcpy(d->parameter_sets + d->parameter_sets_size + 4, unit, n);
    d->parameter_sets_size += 4 + int(n);
    raw_bytes += int(n);
    units++;
    return true;
  };
  // Reads `count` units of 16-bit length; false when one does not fit.
  LpByteCursor in{record, size};
  auto read_units = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
      uint32_t n = in.be16();
      const uint8_t* unit = in.take(n);
      if (!unit || !keep(unit, n)) return false;
    }
    return true;
  };

  if (codec == LP_ID_H264) {
    in.skip(4);                                   // version, profile, compatibility, level
    uint32_t length_size = (in.u8() & 3) + 1;     // reserved bits, lengthSizeMinusOne
    uint32_t sps = in.u8() & 0x1f;                // reserved bits, numOfSequenceParameterSets
    if (in.overrun) return;
    d->nal_length_size = int(length_size);
    if (!read_units(sps)) return;
    uint32_t pps = in.u8();                       // numOfPictureParameterSets
    if (!in.overrun) read_units(pps);
  } else {
    in.skip(21);                                  // version, profile, tier, flags, level, ...
    uint32_t length_size = (in.u8() & 3) + 1;     // constantFrameRate etc., lengthSizeMinusOne
    uint32_t arrays = in.u8();                    // numOfArrays
    if (in.overrun) return;
    d->nal_length_size = int(length_size);
    for (uint32_t a = 0; a < arrays; a++) {
      in.skip(1);                                 // completeness, NAL unit type
      uint32_t count = in.be16();                 // numNalus
      if (in.overrun || !read_units(count)) return;
    }
  }
}

// ---- tags --------------------------------------------------------------------
int audio_tag(LpDemuxer* d, const uint8_t* data, uint32_t size, int32_t ts) {
  LpAudioHeader a;
  if (!lp_read_audio_header(data, size, &a)) return kLpTagSkipped;
  int format = a.format;
  int id = format * 16;
  const uint8_t* payload = data + a.offset;
  uint32_t length = size - a.offset;
  if (a.typed) {
    int packet_type = a.packet_type;
    if (format == 13) {
      return d->handler(d->user, packet_type == 0 ? LP_ID_OPUS_HEADER : LP_ID_OPUS, payload,
                        int(length), ts, ts, 0);
    }
    if (packet_type == 0) {
      parse_aac_config(payload, length, &d->aac);
      return d->handler(d->user, LP_ID_AAC_CONFIG, payload, int(length), ts, ts, 0);
    }
    // Already framed by the source: a second header would hide the first from the decoder.
    if (lp_adts_header_size(payload, length) > 0) {
      return d->handler(d->user, LP_ID_AAC, payload, int(length), ts, ts, 0);
    }
    LpAacConfig& aac = d->aac;
    if (!aac.usable) return kLpTagSkipped;
    uint32_t pce = aac.pce_pending ? uint32_t(aac.pce_size) : 0;
    uint32_t frame = kAdtsHeaderSize + pce + length;
    if (frame > kMaxAdtsFrame || !ensure_output(d, frame)) return kLpTagSkipped;
    uint8_t* h = d->out;
    h[0] = 0xff;
    h[1] = 0xf1;  // MPEG-4, layer 0, no CRC
    h[2] = uint8_t(((aac.object_type - 1) << 6) | (aac.frequency_index << 2) |
                   ((aac.channel_config >> 2) & 1));
    h[3] = uint8_t(((aac.channel_config & 3) << 6) | (frame >> 11));
    h[4] = uint8_t(frame >> 3);
    h[5] = uint8_t(((frame & 7) << 5) | 0x1f);  // buffer fullness 0x7FF
    h[6] = 0xfc;                               // one raw data block
    std::memcpy(h + kAdtsHeaderSize, aac.pce, pce);
    std::memcpy(h + kAdtsHeaderSize + pce, payload, length);
    aac.pce_pending = false;
    return d->handler(d->user, LP_ID_AAC, d->out, int(frame), ts, ts, 0);
  }
  int flags = (format == 2 || format == 14) ? 0 : kLpPacketKey;
  return d->handler(d->user, id, payload, int(length), ts, ts, flags);
}

int video_tag(LpDemuxer* d, const uint8_t* data, uint32_t size, uint32_t timestamp) {
  LpVideoHeader h;
  if (!lp_read_video_header(data, size, &h)) return kLpTagSkipped;
  const int codec = h.codec;
  int32_t dts = int32_t(timestamp);
  int32_t pts = int32_t(timestamp + uint32_t(h.composition));
  int flags = h.frame_type == kLpFrameTypeKey ? kLpPacketKey : 0;
  const uint8_t* payload = data + h.offset;
  uint32_t length = size - h.offset;

  bool parsed = codec == LP_ID_H264 || codec == LP_ID_H265 || codec == LP_ID_AV1;
  if (!parsed || !h.has_packet_type) {
    return d->handler(d->user, codec, payload, int(length), pts, dts, flags);
  }
  if (h.packet_type == 0) {
    int id = codec == LP_ID_H264 ? LP_ID_AVC_CONFIG : codec == LP_ID_H265 ? LP_ID_HEVC_CONFIG
           : LP_ID_AV1_CONFIG;
    if (codec != LP_ID_AV1) keep_parameter_sets(d, codec, payload, length);
    return d->handler(d->user, id, payload, int(length), dts, dts, 0);
  }
  if (h.packet_type == 2) return 0;  // end of sequence
  if (h.packet_type != 1) return kLpTagSkipped;
  if (codec == LP_ID_AV1) return d->handler(d->user, codec, payload, int(length), pts, dts, flags);

  const uint8_t* frame = payload;
  int64_t frame_size = length;
  if (d->frame_form == LP_FRAME_ANNEX_B) {
    frame_size = rewrite_annex_b(d, codec, payload, length, size);
    if (frame_size < 0) return kLpTagSkipped;
    frame = d->out;
  }
  if (codec == LP_ID_H264 && size >= 6) {
    LpByteCursor in{data + 5, size - 5};
    while (in.left() >= 4) {
      uint32_t n = in.be(4);
      const uint8_t* unit = in.take(n);
      if (!unit) break;
      if (n > 0 && unit[0] == 6) {
        int result = d->handler(d->user, LP_ID_H264_SEI, unit, int(n), pts, dts, flags);
        if (lp_stops_reading(result)) return result;
      }
    }
  }
  return d->handler(d->user, codec, frame, int(frame_size), pts, dts, flags);
}

}  // namespace

uint32_t lp_adts_header_size(const uint8_t* frame, uint32_t size) {
  if (size < kAdtsHeaderSize || frame[0] != 0xff || (frame[1] & 0xf6) != 0xf0) return 0;  // sync word, layer 0
  uint32_t length = (uint32_t(frame[3] & 3) << 11) | (uint32_t(frame[4]) << 3) | (frame[5] >> 5);
  uint32_t header = (frame[1] & 1) ? kAdtsHeaderSize : kAdtsHeaderSize + 2;  // protection absent, or a CRC
  return length == size && size > header ? header : 0;
}

bool lp_read_audio_header(const uint8_t* data, uint32_t size, LpAudioHeader* a) {
  LpByteCursor in{data, size};
  a->format = int(in.u8() >> 4);  // SoundFormat; rate, size and type follow in the same byte
  a->typed = a->format == 10 || a->format == 13;
  a->packet_type = a->typed ? int(in.u8()) : 0;
  a->offset = in.pos;
  return !in.overrun;
}

bool lp_read_video_header(const uint8_t* data, uint32_t size, LpVideoHeader* h) {
  LpByteCursor in{data, size};
  uint32_t first = in.u8();  // frame type and codec id, or the enhanced header's flag, frame and packet types
  if (in.overrun) return false;
  h->packet_type = 1;
  h->composition = 0;
  if ((first & 0x80) && size >= 5) {  // enhanced header: FourCC in bytes 1-4
    h->frame_type = int(first >> 4) & 7;
    h->packet_type = int(first & 0x0f);
    uint32_t fourcc = in.be(4);
    h->codec = fourcc == kLpFourccHevc ? LP_ID_H265 : fourcc == kLpFourccVvc ? LP_ID_VVC
             : fourcc == kLpFourccAv1 ? LP_ID_AV1 : LP_ID_UNKNOWN_FOURCC;
    h->has_packet_type = h->codec != LP_ID_UNKNOWN_FOURCC;
    bool timed = h->codec == LP_ID_H265 || h->codec == LP_ID_VVC;  // codecs whose frames carry a composition time
    if (timed && h->packet_type == 1 && in.left() >= 3) {
      h->composition = in.signed24();  // coded frames with a composition time
    } else if (timed && h->packet_type == 3) {
      h->packet_type = 1;  // coded frames without one
    }
    h->offset = in.pos;
    return true;
  }
  h->frame_type = int(first >> 4);
  h->codec = int(first & 0x0f);
  h->has_packet_type = h->codec == LP_ID_H264 || h->codec >= 12;
  if (h->has_packet_type) {
    h->packet_type = int(in.u8());   // AVCPacketType
    h->composition = in.signed24();  // CompositionTime
    if (in.overrun) return false;
  }
  h->offset = in.pos;
  return true;
}

LpDemuxer* lp_demux_create(LpPacketHandler handler, void* user) {
  auto* d = static_cast<LpDemuxer*>(std::calloc(1, sizeof(LpDemuxer)));
  if (!d) return nullptr;
  d->handler = handler;
  d->user = user;
  d->nal_length_size = 4;
  return d;
}

void lp_demux_release(LpDemuxer* d) {
  if (!d) return;
  std::free(d->out);
  std::free(d);
}

void lp_demux_set_frame_form(LpDemuxer* d, int form) { d->frame_form = form; }

int lp_demux_tag(LpDemuxer* d, int type, const uint8_t* data, uint32_t size, uint32_t timestamp) {
  if (type == kLpTagAudio) return audio_tag(d, data, size, int32_t(timestamp));
  if (type == kLpTagVideo) return video_tag(d, data, size, timestamp);
  return kLpTagSkipped;
}
