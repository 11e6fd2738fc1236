// Big-endian field access, as FLV, the codec records and SM4 store numbers.
#pragma once

#include <cstdint>

inline uint32_t lp_be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
inline uint32_t lp_be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | lp_be24(p + 1); }

inline void lp_put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
