// A growable in-memory file with a position, as the MP4 writer uses a file:
// read, write, seek, tell. Writes grow the bytes to position + n + 1 MiB when
// they do not fit; the first failure is kept and later writes are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

struct LpMemoryFile {
  uint8_t* data;
  size_t size;      // bytes written so far (the highest position reached)
  size_t position;
  size_t capacity;
  bool failed;      // memory ran out once; the file is incomplete from there on
};

bool lp_memory_write(LpMemoryFile* file, const void* bytes, size_t n);
// Copies n bytes from the position; false (nothing copied) when fewer exist.
bool lp_memory_read(LpMemoryFile* file, void* out, size_t n);
// Sets the position within the capacity; a negative offset counts from its end.
bool lp_memory_seek(LpMemoryFile* file, int64_t offset);
size_t lp_memory_tell(const LpMemoryFile* file);
void lp_memory_release(LpMemoryFile* file);
