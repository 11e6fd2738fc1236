/*
 * Answers GL calls with plain functions that write into one shared State: a test may queue errors
 * or set fail_compile, run the code that draws, then read back what was recorded. Shaders,
 * programs, buffers and textures take their names from one counter, so no two share a name until a
 * reset. Uploads are filed under the texture bound last, whatever unit was made active, so
 * glBindTexture has to come first.
 */
#include "fake_gl.h"

#include <GLES2/gl2.h>

#include <cstring>

namespace fake_gl {
State& state() {
  static State s;
  return s;
}
void reset() { state() = State{}; }
}  // namespace fake_gl

namespace {
fake_gl::State& S() { return fake_gl::state(); }
GLuint bound_texture = 0;
}  // namespace

extern "C" {

GLenum glGetError(void) {
  // Takes queued errors from the front. With two queued, the third call gives GL_NO_ERROR, so a
  // loop that drains errors ends.
  if (S().errors.empty()) return GL_NO_ERROR;
  GLenum e = S().errors.front();
  S().errors.erase(S().errors.begin());
  return e;
}
GLuint glCreateShader(GLenum) { return S().next_name++; }
void glShaderSource(GLuint, GLsizei count, const GLchar* const* sources, const GLint*) {
  for (GLsizei i = 0; i < count; i++) S().shader_sources.push_back(sources[i]);
}
void glCompileShader(GLuint) {}
// The log length 6 is the five characters of "oops!" and their terminator, so a buffer of that
// size holds the whole text.
void glGetShaderiv(GLuint, GLenum name, GLint* value) {
  *value = name == GL_COMPILE_STATUS ? !S().fail_compile : name == GL_INFO_LOG_LENGTH ? 6 : 0;
}
void glGetShaderInfoLog(GLuint, GLsizei size, GLsizei*, GLchar* log) { std::strncpy(log, "oops!", size_t(size)); }
void glDeleteShader(GLuint) {}
GLuint glCreateProgram(void) { return S().next_name++; }
void glAttachShader(GLuint, GLuint) {}
void glLinkProgram(GLuint) {}
void glGetProgramiv(GLuint, GLenum name, GLint* value) { *value = name == GL_LINK_STATUS ? 1 : 0; }
void glGetProgramInfoLog(GLuint, GLsizei, GLsizei*, GLchar* log) { log[0] = 0; }
void glUseProgram(GLuint) {}
void glDeleteProgram(GLuint) {}
GLint glGetAttribLocation(GLuint, const GLchar* name) { return std::strcmp(name, "aPosition") == 0 ? 0 : 1; }
void glVertexAttribPointer(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*) {}
void glEnableVertexAttribArray(GLuint) {}
GLint glGetUniformLocation(GLuint, const GLchar*) { return 7; }
void glUniform1i(GLint, GLint) {}
void glGenBuffers(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; i < n; i++) names[i] = S().next_name++;
}
void glBindBuffer(GLenum, GLuint) {}
void glBufferData(GLenum, GLsizeiptr size, const void* data, GLenum) {
  // `size` is in bytes: 64 of them become 16 floats, which replace those of the call before.
  const auto* f = static_cast<const float*>(data);
  S().vertices.assign(f, f + size / GLsizeiptr(sizeof(float)));
}
void glDeleteBuffers(GLsizei, const GLuint*) {}
void glGenTextures(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; i < n; i++) names[i] = S().next_name++;
}
void glActiveTexture(GLenum) {}
void glBindTexture(GLenum, GLuint texture) { bound_texture = texture; }
void glTexParameterf(GLenum, GLenum, GLfloat) {}
void glPixelStorei(GLenum, GLint) {}
void glTexImage2D(GLenum, GLint, GLint internal, GLsizei w, GLsizei h, GLint, GLenum format, GLenum,
                  const void* pixels) {
  // Reads one byte per pixel with no gap between rows, whatever the format: 4 by 2 copies 8 bytes,
  // so `pixels` must hold at least w * h.
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  S().uploads.push_back({bound_texture, internal, w, h, int(format),
                         std::vector<uint8_t>(bytes, bytes + size_t(w) * size_t(h))});
}
// A refill of a texture's storage counts as an upload of the size it was given.
void glTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei w, GLsizei h, GLenum format, GLenum, const void* pixels) {
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  int internal = 0;
  // A refill is not told its internal format, so the newest upload to the same texture supplies
  // it; it stays 0 when there is none.
  for (auto it = S().uploads.rbegin(); it != S().uploads.rend(); ++it) {
    if (it->texture == bound_texture) {
      internal = it->internal_format;
      break;
    }
  }
  S().uploads.push_back({bound_texture, internal, w, h, int(format),
                         std::vector<uint8_t>(bytes, bytes + size_t(w) * size_t(h)), true});
}
void glDeleteTextures(GLsizei, const GLuint*) {}
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) { S().viewports.push_back({x, y, w, h}); }
void glClearColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void glClear(GLbitfield) {
  S().clears++;
  S().buffer_calls.push_back("clear");
}
void glDrawArrays(GLenum, GLint, GLsizei) {
  S().draws++;
  S().buffer_calls.push_back("draw");
}

}  // extern "C"
