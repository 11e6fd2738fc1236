// Tag bodies to packets: the codec-id table, ADTS framing, Annex B rewriting
// with parameter sets, SEI extraction and the enhanced video header.
#include <gtest/gtest.h>

#include "demux.h"
#include "results.h"
#include "test_support.h"

using lp_test::Bytes;
using lp_test::concat;
using lp_test::Packet;

namespace {

struct Demux {
  std::vector<Packet> packets;
  LpDemuxer* d;
  explicit Demux(int form = LP_FRAME_ANNEX_B) {
    d = lp_demux_create(lp_test::collect_packet, &packets);
    lp_demux_set_frame_form(d, form);
  }
  ~Demux() { lp_demux_release(d); }
  int tag(int type, const Bytes& data, uint32_t ts = 1000) {
    return lp_demux_tag(d, type, data.data(), uint32_t(data.size()), ts);
  }
};

Bytes len(const Bytes& nal) { return concat({lp_test::be32(uint32_t(nal.size())), nal}); }
Bytes sc(const Bytes& nal) { return concat({{0, 0, 0, 1}, nal}); }

const Bytes kSps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9};
const Bytes kPps = {0x68, 0xeb, 0xe3, 0xcb};
const Bytes kAud = {0x09, 0xf0};
const Bytes kSei = {0x06, 0x05, 0x02, 0xaa, 0xbb, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9a, 0x02};

Bytes avc_record(int length_size_minus_one = 3) {
  return concat({{1, 0x64, 0, 0x1f, uint8_t(0xfc | length_size_minus_one), 0xe1, 0, uint8_t(kSps.size())},
                 kSps, {1, 0, uint8_t(kPps.size())}, kPps});
}

Bytes avc_tag(int frame_type, int packet_type, int32_t composition, const Bytes& body) {
  return concat({{uint8_t(frame_type << 4 | 7), uint8_t(packet_type), uint8_t(composition >> 16),
                  uint8_t(composition >> 8), uint8_t(composition)},
                 body});
}

}  // namespace

TEST(Demux, AnnexBInsertsParameterSetsBeforeAnIdrWithoutThem) {
  Demux m;
  m.tag(9, avc_tag(1, 0, 0, avc_record()));
  m.packets.clear();
  m.tag(9, avc_tag(1, 1, 40, concat({len(kAud), len(kSei), len(kIdr)})), 1000);
  ASSERT_EQ(m.packets.size(), 2u);
  EXPECT_EQ(m.packets[0], (Packet{LP_ID_H264_SEI, kSei, 1040, 1000, 1}));
  EXPECT_EQ(m.packets[1], (Packet{LP_ID_H264, concat({sc(kSps), sc(kPps), sc(kAud), sc(kSei), sc(kIdr)}), 1040, 1000, 1}));

  // A frame that carries its own parameter sets, and a non-IDR frame, get none added.
  m.packets.clear();
  m.tag(9, avc_tag(1, 1, 0, concat({len(kSps), len(kPps), len(kIdr)})));
  m.tag(9, avc_tag(2, 1, 0, len(kSlice)));
  ASSERT_EQ(m.packets.size(), 2u);
  EXPECT_EQ(m.packets[0].data, concat({sc(kSps), sc(kPps), sc(kIdr)}));
  EXPECT_EQ(m.packets[1], (Packet{LP_ID_H264, sc(kSlice), 1000, 1000, 0}));
}

TEST(Demux, AnnexBSplitsStartCodesAndThreeByteLengths) {
  Demux three;
  three.tag(9, avc_tag(1, 0, 0, avc_record(2)));
  three.tag(9, avc_tag(2, 1, 0, concat({{0, 0, 3}, kSlice, {0, 0, 2}, kAud})));
  EXPECT_EQ(three.packets.back().data, concat({sc(kSlice), sc(kAud)}));

  Demux start_codes;
  start_codes.tag(9, avc_tag(2, 1, 0, concat({{0, 0, 0, 1}, kSlice, {0, 0, 1}, kAud})));
  EXPECT_EQ(start_codes.packets.back().data, concat({sc(kSlice), sc(kAud)}));

  // A 4-byte length of 256 to 511 starts with 00 00 01, as a start code does:
  // lengths that walk the payload exactly are read as lengths (HEVC Main 10
  // key pictures of x265 begin so).
  for (uint32_t size : {1u, 300u, 511u}) {
    Bytes big = kIdr;
    big.resize(size, 0x5a);
    Demux lengths;
    lengths.tag(9, avc_tag(1, 0, 0, avc_record()));
    lengths.tag(9, avc_tag(1, 1, 0, concat({len(big), len(kAud)})));
    EXPECT_EQ(lengths.packets.back().data, concat({sc(kSps), sc(kPps), sc(big), sc(kAud)})) << size;
  }

  // A length that runs past the payload: the frame cannot be split and is dropped.
  Demux broken;
  EXPECT_EQ(broken.tag(9, avc_tag(1, 1, 0, concat({lp_test::be32(99), kIdr}))), kLpTagSkipped);
  EXPECT_TRUE(broken.packets.empty());
}

TEST(Demux, LengthPrefixedFormHandsFramesOnUnchanged) {
  Demux m(LP_FRAME_LENGTH_PREFIXED);
  Bytes body = concat({len(kSei), len(kIdr)});
  m.tag(9, avc_tag(1, 1, -20, body), 500);
  ASSERT_EQ(m.packets.size(), 2u);
  EXPECT_EQ(m.packets[0].id, LP_ID_H264_SEI);
  EXPECT_EQ(m.packets[1], (Packet{LP_ID_H264, body, 480, 500, 1}));
}

TEST(Demux, EnhancedHevcHeaderWithAndWithoutCompositionTime) {
  const Bytes kVps = {0x40, 0x01, 0x0c}, kHevcSps = {0x42, 0x01, 0x01}, kHevcPps = {0x44, 0x01, 0xc1};
  const Bytes kIdrW = {0x26, 0x01, 0xaf}, kTrail = {0x02, 0x01, 0xd0};
  Bytes record(22, 0);
  record[0] = 1;
  record[21] = 0x0f;  // length size 4
  record = concat({record, {3},
                   {0x20, 0, 1, 0, 3}, kVps, {0x21, 0, 1, 0, 3}, kHevcSps, {0x22, 0, 1, 0, 3}, kHevcPps});
  auto enhanced = [](int frame_type, int packet_type, const Bytes& rest) {
    return concat({{uint8_t(0x80 | frame_type << 4 | packet_type), 'h', 'v', 'c', '1'}, rest});
  };
  Demux m;
  m.tag(9, enhanced(1, 0, record));
  ASSERT_EQ(m.packets.size(), 1u);
  EXPECT_EQ(m.packets[0], (Packet{LP_ID_HEVC_CONFIG, record, 1000, 1000, 0}));

  m.tag(9, enhanced(1, 1, concat({{0, 0, 80}, len(kIdrW)})), 1000);  // with composition time
  m.tag(9, enhanced(2, 3, len(kTrail)), 1040);                        // coded frames, no CT
  ASSERT_EQ(m.packets.size(), 3u);
  EXPECT_EQ(m.packets[1], (Packet{LP_ID_H265, concat({sc(kVps), sc(kHevcSps), sc(kHevcPps), sc(kIdrW)}), 1080, 1000, 1}));
  EXPECT_EQ(m.packets[2], (Packet{LP_ID_H265, sc(kTrail), 1040, 1040, 0}));
}

TEST(Demux, CodecIdTable) {
  struct Case {
    int type;
    Bytes tag;
    int id;
    Bytes payload;
    int flags;
  };
  const std::vector<Case> cases = {
      {8, {0x72, 1, 2}, LP_ID_G711_ALAW, {1, 2}, 1},
      {8, {0x82, 1, 2}, LP_ID_G711_MULAW, {1, 2}, 1},
      {8, {0x2f, 9, 9}, LP_ID_MP3, {9, 9}, 0},
      {8, {0xe2, 9}, LP_ID_MP3_8K, {9}, 0},
      {8, {0xd0, 0, 'O', 'p'}, LP_ID_OPUS_HEADER, {'O', 'p'}, 0},
      {8, {0xd0, 1, 7}, LP_ID_OPUS, {7}, 0},
      {8, {0x3f, 5}, 48, {5}, 1},                                   // LPCM little-endian
      {8, {0xbf, 5}, 176, {5}, 1},                                  // Speex
      {9, {0x12, 5, 6}, 2, {5, 6}, 1},                              // Sorenson H.263
      {9, {0x26, 1, 2}, 6, {1, 2}, 0},                              // legacy CodecID 6
      {9, {0x1d, 1, 0, 0, 0, 7}, LP_ID_AV1, {7}, 1},
      {9, {0x1d, 0, 0, 0, 0, 8}, LP_ID_AV1_CONFIG, {8}, 0},
      {9, {0x91, 'v', 'v', 'c', '1', 0, 0, 0, 9}, LP_ID_VVC, {9}, 1},
      {9, {0x91, 'v', 'p', '0', '9', 4}, LP_ID_UNKNOWN_FOURCC, {4}, 1},
      {9, {0x90, 'a', 'v', '0', '1', 3}, LP_ID_AV1_CONFIG, {3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(lp_test::hex(c.tag));
    Demux m;
    m.tag(c.type, c.tag, 1000);
    ASSERT_EQ(m.packets.size(), 1u);
    EXPECT_EQ(m.packets[0].id, c.id);
    EXPECT_EQ(m.packets[0].data, c.payload);
    EXPECT_EQ(m.packets[0].flags, c.flags);
  }
}

TEST(Demux, ShortOrUnknownTagsYieldErrorsWithoutPackets) {
  Demux m;
  EXPECT_EQ(m.tag(8, {}), kLpTagSkipped);
  EXPECT_EQ(m.tag(8, {0xaf}), kLpTagSkipped);
  EXPECT_EQ(m.tag(9, {}), kLpTagSkipped);
  EXPECT_EQ(m.tag(9, {0x17, 1, 0}), kLpTagSkipped);
  EXPECT_EQ(m.tag(9, avc_tag(1, 5, 0, {})), kLpTagSkipped);  // unknown AVC packet type
  EXPECT_EQ(m.tag(9, avc_tag(1, 2, 0, {})), 0);   // end of sequence, quietly
  EXPECT_EQ(m.tag(18, {2, 0, 0}), kLpTagSkipped);
  EXPECT_EQ(m.tag(8, {0xaf, 1, 1, 2, 3}), kLpTagSkipped) << "an AAC frame before any config";
  EXPECT_TRUE(m.packets.empty());
}

TEST(Demux, AacFramesGetAnAdtsHeader) {
  Demux m;
  m.tag(8, {0xaf, 0, 0x12, 0x10});  // AAC LC, 44.1 kHz, stereo
  Bytes raw(100, 0x5a);
  m.tag(8, concat({{0xaf, 1}, raw}), 2000);
  ASSERT_EQ(m.packets.size(), 2u);
  EXPECT_EQ(m.packets[0], (Packet{LP_ID_AAC_CONFIG, {0x12, 0x10}, 1000, 1000, 0}));
  // 107 bytes: 0xFFF sync, MPEG-4, no CRC, LC (profile 1), index 4, 2 channels
  Bytes header = {0xff, 0xf1, 0x50, 0x80, 0x0d, 0x7f, 0xfc};
  EXPECT_EQ(m.packets[1], (Packet{LP_ID_AAC, concat({header, raw}), 2000, 2000, 0}));

  // HE-AAC signalled explicitly: the header describes the AAC LC core.
  Demux he;
  he.tag(8, {0xaf, 0, 0x2b, 0x92, 0x08, 0x00});  // SBR, 22.05 kHz core, stereo, LC
  he.tag(8, {0xaf, 1, 1});
  EXPECT_EQ(he.packets[1].data[2] >> 6, 1) << "profile LC";

  Demux too_long;
  too_long.tag(8, {0xaf, 0, 0x12, 0x10});
  EXPECT_EQ(too_long.tag(8, concat({{0xaf, 1}, Bytes(4089, 0)})), kLpTagSkipped);
  EXPECT_EQ(too_long.tag(8, concat({{0xaf, 1}, Bytes(4088, 0)})), 0);
}

// Channel configuration 0: the program config element goes once, right after
// the header of the next frame, and counts in the frame length.
TEST(Demux, ProgramConfigElementIsWrittenOnce) {
  // AAC LC, 48 kHz, channel config 0, then a PCE: tag 0, LC, index 3, one front CPE.
  Bytes asc = {0x11, 0x80, 0x04, 0xc4, 0x00, 0x00, 0x20, 0x00};
  Demux m;
  m.tag(8, concat({{0xaf, 0}, asc}));
  m.tag(8, {0xaf, 1, 0xaa});
  m.tag(8, {0xaf, 1, 0xbb});
  ASSERT_EQ(m.packets.size(), 3u);
  const Bytes& first = m.packets[1].data;
  const Bytes& second = m.packets[2].data;
  size_t frame_length = size_t((first[3] & 3) << 11 | first[4] << 3 | first[5] >> 5);
  EXPECT_EQ(frame_length, first.size());
  EXPECT_EQ(first.size(), 7u + 7u + 1u) << "header, element and payload";
  EXPECT_EQ(first[7] >> 5, 5) << "ID_PCE starts the element";
  EXPECT_EQ(first.back(), 0xaa);
  EXPECT_EQ(second.size(), 8u) << "no element the second time";
}

TEST(Demux, ConfigurationRecordsRunningPastTheirEndAreSafe) {
  Bytes record = avc_record();
  for (size_t cut = 0; cut < record.size(); cut++) {
    Demux m;
    Bytes short_record(record.begin(), record.begin() + long(cut));
    m.tag(9, avc_tag(1, 0, 0, short_record));
    m.tag(9, avc_tag(1, 1, 0, len(kIdr)));
    ASSERT_EQ(m.packets.size(), 2u);
    EXPECT_EQ(m.packets[0].data, short_record) << "the whole record is handed on";
  }
  // Counts that claim more units than the record holds, and parameter sets over 4096 bytes.
  Demux m;
  Bytes big_sps(3000, 0x67);
  Bytes record2 = concat({{1, 0x64, 0, 0x1f, 0xff, 0xe2, 0x0b, 0xb8}, big_sps, {0x0b, 0xb8}, big_sps});
  m.tag(9, avc_tag(1, 0, 0, record2));
  m.tag(9, avc_tag(1, 1, 0, len(kIdr)));
  EXPECT_EQ(m.packets[1].data, concat({sc(big_sps), sc(kIdr)})) << "only what fits in 4096 bytes";
}

// Some gateways put the ADTS header into the FLV packet themselves: a frame
// that already is one whole ADTS frame (sync word 0xFFF, layer 0, a frame
// length equal to the packet's) is handed on as it came, with or without a
// sequence header before it; anything else gets the header as before.
TEST(Demux, FramesThatAlreadyCarryAnAdtsHeaderGetNoSecond) {
  // An ADTS header for `total` bytes: MPEG-4 LC, 44.1 kHz, stereo; with a CRC when `crc`.
  auto adts = [](uint32_t total, bool crc) {
    Bytes h = {0xff, uint8_t(crc ? 0xf0 : 0xf1), 0x50, uint8_t(0x80 | (total >> 11)), uint8_t(total >> 3),
               uint8_t(((total & 7) << 5) | 0x1f), 0xfc};
    if (crc) h.insert(h.end(), {0x12, 0x34});
    return h;
  };
  const Bytes raw(100, 0x5a);
  struct Case {
    const char* name;
    Bytes frame;       // the packet behind the AAC header bytes
    bool config;       // a sequence header came first
    bool unchanged;    // handed on as it came (else: with our header in front)
  };
  std::vector<Case> cases = {
      {"a raw frame", raw, true, false},
      {"an ADTS frame", concat({adts(107, false), raw}), true, true},
      {"an ADTS frame with a CRC", concat({adts(109, true), raw}), true, true},
      {"an ADTS frame without any sequence header", concat({adts(107, false), raw}), false, true},
      {"a sync word but a length one short", concat({adts(106, false), raw}), true, false},
      {"a sync word but a length one long", concat({adts(108, false), raw}), true, false},
      {"a sync word but layer 1", [&] { Bytes f = concat({adts(107, false), raw}); f[1] |= 0x02; return f; }(), true,
       false},
      {"only a header's worth", adts(7, false), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Demux m;
    if (c.config) m.tag(8, {0xaf, 0, 0x12, 0x10});
    m.tag(8, concat({{0xaf, 1}, c.frame}), 2000);
    std::vector<Packet> frames;
    for (const Packet& p : m.packets) {
      if (p.id == LP_ID_AAC) frames.push_back(p);
    }
    if (!c.config && !c.unchanged) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    Bytes expected = c.unchanged ? c.frame : concat({adts(uint32_t(7 + c.frame.size()), false), c.frame});
    EXPECT_EQ(frames[0], (Packet{LP_ID_AAC, expected, 2000, 2000, 0}));
    EXPECT_EQ(lp_adts_header_size(c.frame.data(), uint32_t(c.frame.size())),
              c.unchanged ? (c.frame[1] & 1 ? 7u : 9u) : 0u);
  }
}
