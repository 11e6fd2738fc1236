#include "output_gl.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "log.h"
#include "output_driver.h"

#ifndef GL_R8
#define GL_R8 0x8229
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif

namespace {

const char kVertexShader[] =
    "attribute vec4 aPosition; attribute vec2 aTextureCoord; varying vec2 vTextureCoord; void main() { "
    "gl_Position = aPosition; vTextureCoord = aTextureCoord; }";
// The fragment shader converts with the picture's colour matrix written in as
// constants (a software GL folds them, and the zero terms away, as it did
// when one matrix served every picture): one program per colour in use.
const char kFragmentShaderFormat[] =
    "precision mediump float; uniform sampler2D Ytex; uniform sampler2D Utex; uniform sampler2D Vtex; varying vec2 "
    "vTextureCoord; const mat3 um3_ColorConversion = mat3(%s, %s, %s, %s, %s, %s, %s, %s, %s); void main(void) { "
    "mediump vec3 yuv; lowp vec3 rgb; yuv.x = (texture2D(Ytex, vTextureCoord).r - %s); "
    "yuv.y = (texture2D(Utex, vTextureCoord).r - 0.5); yuv.z = (texture2D(Vtex, vTextureCoord).r - 0.5); rgb = "
    "um3_ColorConversion * yuv; gl_FragColor = vec4(rgb, 1); }";

// A GLSL float literal: always with a point ("1.0", "-0.213").
struct Literal {
  char text[24];
  explicit Literal(double v) {
    std::snprintf(text, sizeof text, "%.6g", v);
    if (!std::strpbrk(text, ".e")) std::strncat(text, ".0", sizeof text - std::strlen(text) - 1);
  }
};

// The fragment shader's source for pictures of `colour`. For BT.709 limited
// range it is the very text the one shader used to have.
std::string fragment_shader(LpColourMatrix colour) {
  const LpColourCoefficients& c = lp_colour_coefficients(colour);
  // Column by column: Y' to R, G, B; then U'; then V'. 16/256: the offset the shader has always taken.
  Literal m[9] = {Literal(c.y), Literal(c.y), Literal(c.y), Literal(0), Literal(-c.gu), Literal(c.bu),
                  Literal(c.rv), Literal(-c.gv), Literal(0)};
  Literal offset(c.offset / 256.0);
  char source[sizeof kFragmentShaderFormat + 10 * sizeof(Literal)];
  std::snprintf(source, sizeof source, kFragmentShaderFormat, m[0].text, m[1].text, m[2].text, m[3].text, m[4].text,
                m[5].text, m[6].text, m[7].text, m[8].text, offset.text);
  return source;
}

LpGlOutput* state_of(const LpOutput* out) { return static_cast<LpGlOutput*>(out->driver_state); }

void check_gl_error(const char* step) {
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    lp_log("GL error after %s(): 0x%08x", step, error);
  }
}

void upload_vertices(LpGlOutput* gl) {
  glBindBuffer(GL_ARRAY_BUFFER, gl->vertex_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof gl->vertices, gl->vertices, GL_STATIC_DRAW);
}

// Prints a shader's or program's info log with `format`, when there is one.
template <typename Fetch>
void print_info_log(const char* format, const char* what, GLint length, Fetch fetch) {
  if (length <= 0) return;
  char* log = static_cast<char*>(std::malloc(size_t(length)));
  if (!log) return;
  fetch(length, log);
  if (what) {
    lp_log(format, what, log);
  } else {
    lp_log(format, log);
  }
  std::free(log);
}

// Picks the WebGL 2 context the R8 textures need, or a WebGL 1 one with LUMINANCE textures.
// One textured quad needs neither multisampling nor a depth buffer; without a GPU
// both cost the web view's software GL dearly (under Xvfb its GL threads: 92 -> 67 %
// of a core on a 640 x 360 stream). Nor does it need any extension: enabling them
// all took ~50 ms of the first picture's time in software GL.
int create_context(const char* canvas, bool* webgl2) {
  LpGlAttributes attributes{/*alpha*/ 1, /*depth*/ 0, /*stencil*/ 0, /*antialias*/ 0, /*premultiplied alpha*/ 1,
                            /*preserve drawing buffer*/ 0, /*high performance*/ 1, /*fail if slow*/ 0,
                            /*major version*/ 2, /*minor version*/ 0, /*extensions*/ 0};
  int context = host_gl_context_create(canvas, &attributes);
  *webgl2 = context != 0;
  if (!context) {
    attributes.major_version = 1;
    context = host_gl_context_create(canvas, &attributes);
  }
  return context;
}

GLuint compile_shader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (!shader) {
    check_gl_error("glCreateShader");
    return 0;
  }
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shader;
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  print_info_log("Could not compile %s shader:\n%s", type == GL_VERTEX_SHADER ? "vertex" : "fragment", length,
                 [shader](GLint size, char* log) { glGetShaderInfoLog(shader, size, nullptr, log); });
  glDeleteShader(shader);
  return 0;
}

// Links the two shaders into a program; 0 (with the log printed) when it fails.
GLuint link_program(GLuint vertex, GLuint fragment) {
  GLuint program = glCreateProgram();
  check_gl_error("glCreateProgram");
  if (!program) return 0;
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) return program;
  lp_log("Could not link program");
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  print_info_log("Could not link program:\n%s", nullptr, length,
                 [program](GLint size, char* log) { glGetProgramInfoLog(program, size, nullptr, log); });
  glDeleteProgram(program);
  return 0;
}

// The shader program from both shaders, which are no longer needed after it.
GLuint build_program(LpColourMatrix colour) {
  GLuint vertex = compile_shader(GL_VERTEX_SHADER, kVertexShader);
  GLuint fragment = compile_shader(GL_FRAGMENT_SHADER, fragment_shader(colour).c_str());
  GLuint program = vertex && fragment ? link_program(vertex, fragment) : 0;
  if (vertex) glDeleteShader(vertex);
  if (fragment) glDeleteShader(fragment);
  return program;
}

// Finds the program's vertex attribute; false (said) when it has none of that name.
bool find_attribute(GLuint program, const char* name, int32_t* location) {
  *location = glGetAttribLocation(program, name);
  char step[64];
  std::snprintf(step, sizeof step, "glGetAttribLocation %s", name);
  check_gl_error(step);
  if (*location != -1) return true;
  lp_log("%s: Could not get %s handle", "initGL", name);
  return false;
}

// Points the program's attributes at the vertex buffer: the quad's corners
// and texture coordinates, interleaved.
void point_attributes(LpGlOutput* gl) {
  glBindBuffer(GL_ARRAY_BUFFER, gl->vertex_buffer);
  glVertexAttribPointer(GLuint(gl->position_location), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  check_gl_error("glVertexAttribPointer aPosition");
  glEnableVertexAttribArray(GLuint(gl->position_location));
  check_gl_error("glEnableVertexAttribArray positionHandle");
  glVertexAttribPointer(GLuint(gl->texture_coord_location), 2, GL_FLOAT, GL_FALSE, 16,
                        reinterpret_cast<const void*>(8));
  check_gl_error("glVertexAttribPointer aTextureCoord");
  glEnableVertexAttribArray(GLuint(gl->texture_coord_location));
  check_gl_error("glEnableVertexAttribArray aTextureCoord");
}

void bind_vertices(LpOutput* out, LpGlOutput* gl) {
  lp_compose_quad(out->layout, 0, 0, 0, gl->vertices);
  glGenBuffers(1, &gl->vertex_buffer);
  upload_vertices(gl);
  point_attributes(gl);
}

// The three planes' samplers read texture units 0, 1 and 2.
void bind_samplers(GLuint program) {
  GLint location = glGetUniformLocation(program, "Ytex");
  check_gl_error("glGetUniformLocation");
  glUniform1i(location, 0);
  check_gl_error("glUniform1i Ytex");
  location = glGetUniformLocation(program, "Utex");
  check_gl_error("glGetUniformLocation Utex");
  glUniform1i(location, 1);
  check_gl_error("glUniform1i Utex");
  location = glGetUniformLocation(program, "Vtex");
  check_gl_error("glGetUniformLocation");
  glUniform1i(location, 2);
  check_gl_error("glUniform1i");
}

// A program for pictures of `colour`, put in place of the one in use (said
// and kept as it is when it cannot be built). Pictures change colour rarely:
// at the first picture of a stream that is not BT.709 limited range, or when
// a camera is set up anew.
void use_colour(LpGlOutput* gl, LpColourMatrix colour) {
  if (gl->colour == colour) return;
  gl->colour = colour;
  GLuint program = build_program(colour);
  int32_t position = -1, texture_coord = -1;
  if (!program || !find_attribute(program, "aPosition", &position) ||
      !find_attribute(program, "aTextureCoord", &texture_coord)) {
    if (program) glDeleteProgram(program);
    lp_log("%s: Could not create program", "initGL");
    return;
  }
  glDeleteProgram(gl->program);
  gl->program = program;
  gl->position_location = position;
  gl->texture_coord_location = texture_coord;
  glUseProgram(program);
  point_attributes(gl);
  bind_samplers(program);
}

void initialize_texture(GLenum unit, GLuint texture) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  check_gl_error("initializeTexture");
}

// Makes the three plane textures anew when the picture size changes.
void setup_textures(LpGlOutput* gl, int width, int height) {
  if (width == gl->texture_width && height == gl->texture_height) return;
  if (gl->textures[0]) glDeleteTextures(3, gl->textures);
  glGenTextures(3, gl->textures);
  for (int i = 0; i < 3; i++) initialize_texture(GL_TEXTURE0 + GLenum(i), gl->textures[i]);
  std::memset(gl->plane_storage, 0, sizeof gl->plane_storage);
  check_gl_error("setupTextures");
  gl->texture_width = width;
  gl->texture_height = height;
}

// The quad for the output's layout and the last picture's shape, uploaded,
// and the viewport; composed again only when either changed.
void compose(LpOutput* out, LpGlOutput* gl, bool always) {
  int32_t shape[3] = {out->picture_width, out->picture_height, out->line_width};
  if (!always && gl->composed_serial == out->serial && std::memcmp(shape, gl->composed_shape, sizeof shape) == 0) return;
  lp_compose_quad(out->layout, out->picture_width, out->picture_height, out->line_width, gl->vertices);
  upload_vertices(gl);
  glViewport(0, 0, out->layout.canvas_width, out->layout.canvas_height);
  gl->composed_serial = out->serial;
  std::memcpy(gl->composed_shape, shape, sizeof shape);
  gl->clear_first = true;
}

// Draws the quad. The browser clears the (unpreserved) buffer only once a
// frame is shown, so a quad laid out anew clears it first: a draw of the old
// layout earlier in the same frame would otherwise still show in its bars.
// Cleared as the browser clears it, to transparent black.
void draw_quad(LpGlOutput* gl) {
  if (gl->clear_first) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    gl->clear_first = false;
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

bool gl_open(LpOutput* out) {
  bool webgl2 = false;
  int context = create_context(out->canvas_id, &webgl2);
  if (!context) {
    // Without a context every GL call would fail in the host; there is nothing to draw on.
    lp_log("%s: Could not create a WebGL context on canvas %s", "initGL", out->canvas_id);
    return false;
  }
  host_gl_make_current(context);
  auto* gl = static_cast<LpGlOutput*>(std::calloc(1, sizeof(LpGlOutput)));
  if (!gl) {
    host_gl_context_destroy(context);
    return false;
  }
  gl->context = context;
  gl->webgl2 = webgl2;
  gl->composed_serial = out->serial;
  out->driver_state = gl;

  // Without a program the output stays open and draws nothing: the failure is said once.
  GLuint program = build_program(kLpBt709Limited);
  if (!program) {
    lp_log("%s: Could not create program", "initGL");
    return true;
  }
  gl->program = program;
  glUseProgram(program);
  if (!find_attribute(program, "aPosition", &gl->position_location) ||
      !find_attribute(program, "aTextureCoord", &gl->texture_coord_location)) {
    return true;
  }
  bind_vertices(out, gl);
  bind_samplers(program);
  gl->colour = kLpBt709Limited;
  return true;
}

void gl_close(LpOutput* out) {
  LpGlOutput* gl = state_of(out);
  if (!gl) return;
  host_gl_make_current(gl->context);
  if (gl->textures[0]) {
    glDeleteTextures(3, gl->textures);
    check_gl_error("glDeleteTextures");
  }
  if (gl->vertex_buffer) {
    glDeleteBuffers(1, &gl->vertex_buffer);
    check_gl_error("glDeleteBuffers");
  }
  if (gl->program) {
    glDeleteProgram(gl->program);
    check_gl_error("glDeleteProgram");
  }
  host_gl_context_destroy(gl->context);
  // The web view's WebGL layer drops every handler on the canvas with its
  // context: the view's own are registered again (a player being destroyed
  // removes them afterwards).
  host_canvas_listen(out->canvas_id, out->owner);
  std::free(gl);
}

void gl_draw(LpOutput* out, const LpPicture* picture) {
  LpGlOutput* gl = state_of(out);
  host_gl_make_current(gl->context);
  if (!gl->program) return;
  compose(out, gl, false);
  glUseProgram(gl->program);
  glViewport(0, 0, out->layout.canvas_width, out->layout.canvas_height);
  use_colour(gl, picture->colour);
  setup_textures(gl, picture->width, picture->height);

  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLenum internal = gl->webgl2 ? GL_R8 : GL_LUMINANCE;
  GLenum format = gl->webgl2 ? GL_RED : GL_LUMINANCE;
  for (int i = 0; i < 3; i++) {
    glBindTexture(GL_TEXTURE_2D, gl->textures[i]);
    int32_t w = picture->plane_width[i], h = picture->plane_height[i];
    int32_t* storage = gl->plane_storage[i];
    if (storage[0] == w && storage[1] == h) {
      // Same size as the last picture: refill the storage instead of allocating it again.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, picture->plane_data[i]);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, GL_UNSIGNED_BYTE, picture->plane_data[i]);
      storage[0] = w;
      storage[1] = h;
    }
  }
  draw_quad(gl);
}

void gl_relayout(LpOutput* out) {
  LpGlOutput* gl = state_of(out);
  host_gl_make_current(gl->context);
  if (gl->program) compose(out, gl, true);
}

// The textures still hold the last picture: drawn again with the new layout.
bool gl_redraw(LpOutput* out) {
  LpGlOutput* gl = state_of(out);
  if (!gl->program || gl->plane_storage[0][0] == 0) return false;  // no picture in the textures yet
  host_gl_make_current(gl->context);
  compose(out, gl, false);
  glUseProgram(gl->program);
  glViewport(0, 0, out->layout.canvas_width, out->layout.canvas_height);
  draw_quad(gl);
  return true;
}

// A WebGL canvas is its own screenshot: its pixels are read as it is composited.
bool gl_whole_picture(LpOutput*, LpPicture*) { return false; }

void gl_clear(LpOutput* out) {
  host_gl_make_current(state_of(out)->context);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

const LpOutputDriver kLpGlDriver = {gl_open, gl_close, gl_draw, gl_relayout, gl_redraw, gl_whole_picture, gl_clear,
                                    /*wants_rgba*/ false};

LpGlOutput* lp_gl_output(const LpOutput* out) {
  return out->driver == &kLpGlDriver ? state_of(out) : nullptr;
}
