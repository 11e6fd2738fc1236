// Growing a reusable byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Makes *data hold at least `size` bytes (contents kept); false when memory runs out.
inline bool lp_reserve(uint8_t** data, size_t* capacity, size_t size) {
  if (size <= *capacity) return true;
  auto* bigger = static_cast<uint8_t*>(std::realloc(*data, size));
  if (!bigger) return false;
  *data = bigger;
  *capacity = size;
  return true;
}

// Makes *copy a copy of `size` bytes at `data` (*length = size); left as it
// was when memory runs out.
inline void lp_keep_copy(uint8_t** copy, int32_t* length, const uint8_t* data, int size) {
  auto* bytes = static_cast<uint8_t*>(std::realloc(*copy, size_t(size > 0 ? size : 1)));
  if (!bytes) return;
  if (size > 0) std::memcpy(bytes, data, size_t(size));
  *copy = bytes;
  *length = size;
}
