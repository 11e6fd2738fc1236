// Growing a reusable byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Makes *data hold at least `size` bytes (contents kept); false when memory runs out.
inline bool lp_reserve(uint8_t** data, size_t* capacity, size_t size) {
  if (size <= *capacity) return true;
  auto* bigger = static_cast<uint8_t*>(std::realloc(*data, size));
  if (!bigger) return false;
  *data = bigger;
  *capacity = size;
  return true;
}
