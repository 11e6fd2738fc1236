// A recording fake of the OpenGL ES 2.0 calls the renderer makes, for native
// tests: it keeps the last vertex upload, each texture upload and the
// clears and draws in order, and answers every query with success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_gl {

struct TextureUpload {
  uint32_t texture;
  int internal_format, width, height, format;
  std::vector<uint8_t> pixels;
  bool refill = false;  // glTexSubImage2D into storage of the same size
};

struct State {
  std::vector<float> vertices;  // last glBufferData of the vertex buffer
  std::vector<TextureUpload> uploads;
  std::vector<std::vector<int>> viewports;
  int draws = 0;
  int clears = 0;
  std::vector<std::string> buffer_calls;  // "clear" and "draw", in the order made
  std::vector<std::string> shader_sources;
  uint32_t next_name = 1;
  std::vector<unsigned> errors;  // returned by glGetError in order, then NO_ERROR
  bool fail_compile = false;
};

State& state();
void reset();

}  // namespace fake_gl
