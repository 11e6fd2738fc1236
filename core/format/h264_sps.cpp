/*
 * Works out the cropped picture size by walking the sequence parameter set field by field. Many
 * fields have variable length, so those before the size must be read in order even when their
 * values are dropped. The record function finds the first set and passes it on; both leave width
 * and height untouched when they return false.
 */
#include "h264_sps.h"

#include <cstddef>
#include <vector>

#include "bit_reader.h"

namespace {

// A zero next ends the coded deltas, and the remaining entries read no bits. A first delta of -8
// gives (8 - 8 + 256) % 256 = 0, so one code is the whole list.
void skip_scaling_list(LpBitReader& bits, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !bits.overrun; j++) {
    if (next != 0) {
      int32_t delta = bits.se();
      if (delta < -128 || delta > 127) {  // delta_scale's range: anything else is a damaged SPS
        // Borrows the overrun flag, which the caller tests before it computes a size.
        bits.overrun = true;
        return;
      }
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
}

}  // namespace

bool lp_h264_sps_size(const uint8_t* nal, int length, int* width, int* height) {
  if (length < 4 || (nal[0] & 0x1f) != 7) return false;
  std::vector<uint8_t> rbsp;
  for (int i = 1, zeros = 0; i < length; i++) {
    // 00 00 03 01 becomes 00 00 01; left in, the extra byte would shift the fields after it.
    if (zeros >= 2 && nal[i] == 3) {  // emulation prevention byte
      zeros = 0;
      continue;
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    rbsp.push_back(nal[i]);
  }
  LpBitReader bits{rbsp.data(), rbsp.size() * 8};  // an RBSP: emulation prevention bytes removed
  uint32_t profile = bits.read(8);
  bits.read(16);  // constraint flags, level
  bits.ue();      // seq_parameter_set_id
  // 4:2:0, for profiles that do not carry the field.
  uint32_t chroma_format = 1;
  bool separate_planes = false;
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135:
      chroma_format = bits.ue();
      if (chroma_format == 3) separate_planes = bits.bit();
      bits.ue();  // bit depths
      bits.ue();
      bits.bit();
      if (bits.bit()) {  // scaling matrices
        for (int i = 0; i < (chroma_format == 3 ? 12 : 8); i++) {
          if (bits.bit()) skip_scaling_list(bits, i < 6 ? 16 : 64);
        }
      }
      break;
    default:
      break;
  }
  bits.ue();  // log2_max_frame_num_minus4
  uint32_t poc_type = bits.ue();
  if (poc_type == 0) {
    bits.ue();
  } else if (poc_type == 1) {
    bits.bit();
    bits.se();
    bits.se();
    uint32_t cycle = bits.ue();
    // Bounds the loop when the count is damaged.
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; i++) bits.se();
  }
  bits.ue();   // max_num_ref_frames
  bits.bit();  // gaps_in_frame_num_allowed
  uint32_t width_mbs = bits.ue() + 1;
  uint32_t height_units = bits.ue() + 1;
  uint32_t frame_mbs_only = bits.bit();
  if (!frame_mbs_only) bits.bit();
  bits.bit();  // direct_8x8_inference
  uint32_t crop[4] = {0, 0, 0, 0};
  if (bits.bit()) {
    for (uint32_t& c : crop) c = bits.ue();
  }
  if (bits.overrun || width_mbs > 1024 || height_units > 1024) return false;
  // Without frame_mbs_only a height unit covers 32 lines: 34 units give 1088, and a 4:2:0 bottom
  // crop of 2 steps of 4 leaves 1080.
  uint32_t field_factor = 2 - frame_mbs_only;
  uint32_t unit_x = 1, unit_y = field_factor;
  if (!separate_planes && chroma_format == 1) {
    unit_x = 2;
    unit_y = 2 * field_factor;
  } else if (!separate_planes && chroma_format == 2) {
    unit_x = 2;
  }
  int64_t w = int64_t(width_mbs) * 16 - int64_t(unit_x) * (crop[0] + crop[1]);
  int64_t h = int64_t(height_units) * 16 * field_factor - int64_t(unit_y) * (crop[2] + crop[3]);
  if (w <= 0 || h <= 0) return false;
  *width = int(w);
  *height = int(h);
  return true;
}

bool lp_avc_record_size(const uint8_t* record, int length, int* width, int* height) {
  if (length < 8 || (record[5] & 0x1f) == 0) return false;
  int sps_length = (record[6] << 8) | record[7];
  // The set starts at byte 8, so its stated length must fit in what remains.
  if (sps_length > length - 8) return false;
  return lp_h264_sps_size(record + 8, sps_length, width, height);
}
