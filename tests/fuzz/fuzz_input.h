// Reading a fuzzer's input as a sequence of choices: numbers and byte runs
// taken from the front, with a default once the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  size_t left() const { return size - pos; }
  uint32_t byte(uint32_t fallback = 0) { return pos < size ? data[pos++] : fallback; }
  uint32_t u16() { return (byte() << 8) | byte(); }
  uint32_t u32() { return (u16() << 16) | u16(); }
  // Up to `n` bytes (fewer at the end); `taken` receives how many.
  const uint8_t* bytes(size_t n, size_t* taken) {
    *taken = n < left() ? n : left();
    const uint8_t* at = data + pos;
    pos += *taken;
    return at;
  }
};
