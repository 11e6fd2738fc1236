/*
 * Keeps the file's bytes in one growable block, with reads, writes and seeks sharing one position.
 * Writing over earlier bytes leaves size alone; writing past it raises it. Pointers into data may
 * go stale when a write grows the block.
 */
#include "memory_file.h"

#include <cstring>

#include "buffer.h"

namespace {

constexpr size_t kGrowth = 1 << 20;

}  // namespace

bool lp_memory_write(LpMemoryFile* file, const void* bytes, size_t n) {
  if (file->failed) return false;
  size_t end = file->position + n;
  if (end > file->capacity && !lp_reserve(&file->data, &file->capacity, end + kGrowth)) {
    file->failed = true;
    return false;
  }
  if (n > 0) std::memcpy(file->data + file->position, bytes, n);
  file->position = end;
  if (end > file->size) file->size = end;
  return true;
}

bool lp_memory_read(LpMemoryFile* file, void* out, size_t n) {
  // A seek may land between size and capacity; testing that first keeps the subtraction from
  // wrapping.
  if (file->position > file->size || file->size - file->position < n) return false;
  if (n > 0) std::memcpy(out, file->data + file->position, n);
  file->position += n;
  return true;
}

bool lp_memory_seek(LpMemoryFile* file, int64_t offset) {
  // With capacity 1000, -100 gives 900, whatever size is.
  int64_t target = offset < 0 ? int64_t(file->capacity) + offset : offset;
  if (target < 0 || target > int64_t(file->capacity)) return false;
  file->position = size_t(target);
  return true;
}

size_t lp_memory_tell(const LpMemoryFile* file) { return file->position; }

void lp_memory_release(LpMemoryFile* file) {
  std::free(file->data);
  *file = LpMemoryFile{};
}
