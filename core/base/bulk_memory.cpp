// memset, memcpy and memmove as WebAssembly's bulk-memory instructions
// (memory.fill, memory.copy): the C library's versions are loops, slow for the
// megabytes a decoder clears and copies, and slower still before the web view
// has optimised them (a new decoder zeroing its first frame buffers cost ~50 ms
// of the first picture's time). This unit is built with -mbulk-memory, which
// makes the builtins below single instructions rather than calls.
#ifdef __EMSCRIPTEN__
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, size_t n) {
  __builtin_memset(destination, value, n);
  return destination;
}

void* memcpy(void* destination, const void* source, size_t n) {
  __builtin_memcpy(destination, source, n);
  return destination;
}

void* memmove(void* destination, const void* source, size_t n) {
  __builtin_memmove(destination, source, n);
  return destination;
}

}  // extern "C"
#endif
