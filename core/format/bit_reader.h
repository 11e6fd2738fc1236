// A bounded reader of big-endian bit fields (AudioSpecificConfig, SPS). A read
// past the end yields 0 and the overrun sticks, so callers read fields one
// after another and look at `overrun` once, as with LpByteCursor.
#pragma once

#include <cstddef>
#include <cstdint>

struct LpBitReader {
  const uint8_t* data;
  size_t bits;  // how many bits `data` holds
  size_t pos = 0;
  bool overrun = false;

  uint32_t bit() {
    if (pos >= bits) {
      overrun = true;
      return 0;
    }
    uint32_t b = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
    pos++;
    return b;
  }
  // `n` bits (0 to 32); 0 when they run past the end.
  uint32_t read(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 1) | bit();
    return overrun ? 0 : v;
  }
  void align() { pos = (pos + 7) & ~size_t(7); }
  // Exp-Golomb codes (H.264 7.2): unsigned and signed.
  uint32_t ue() {
    int zeros = 0;
    while (!bit() && !overrun) {
      if (++zeros > 31) {
        overrun = true;
        return 0;
      }
    }
    return (uint32_t(1) << zeros) - 1 + read(zeros);
  }
  int32_t se() {
    uint32_t v = ue();
    return (v & 1) ? int32_t((v + 1) / 2) : -int32_t(v / 2);
  }
};
