// A bounded reader over a byte range: every read checks the bounds itself; a
// read past the end yields 0 (or no bytes) and the overrun sticks, so callers
// read a record's fields one after another and look at `overrun` once.
#pragma once

#include <cstdint>

struct LpByteCursor {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos = 0;
  bool overrun = false;

  uint32_t left() const { return size - pos; }

  // The next `n` bytes, or nullptr (and the overrun set) when fewer are left.
  const uint8_t* take(uint32_t n) {
    if (overrun || n > size - pos) {
      overrun = true;
      pos = size;
      return nullptr;
    }
    const uint8_t* at = data + pos;
    pos += n;
    return at;
  }
  // A big-endian number of `n` bytes (1 to 4); 0 past the end.
  uint32_t be(int n) {
    const uint8_t* at = take(uint32_t(n));
    uint32_t v = 0;
    for (int i = 0; at && i < n; i++) v = (v << 8) | at[i];
    return v;
  }
  uint32_t u8() { return be(1); }
  uint32_t be16() { return be(2); }
  int32_t signed24() {
    uint32_t v = be(3);
    return (v & 0x800000) ? int32_t(v) - 0x1000000 : int32_t(v);
  }
  void skip(uint32_t n) { take(n); }
};
