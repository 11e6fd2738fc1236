#include "renderer.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exports.h"
#include "host.h"
#include "log.h"
#include "player.h"
#include "renderer_2d.h"
#include "stream_format.h"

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
const char kFragmentShader[] =
    "precision mediump float; uniform sampler2D Ytex; uniform sampler2D Utex; uniform sampler2D Vtex; varying vec2 "
    "vTextureCoord; const mat3 um3_ColorConversion = mat3(1.164, 1.164, 1.164, 0.0, -0.213, 2.112, 1.793, -0.533, "
    "0.0); void main(void) { mediump vec3 yuv; lowp vec3 rgb; yuv.x = (texture2D(Ytex, vTextureCoord).r - 0.0625); "
    "yuv.y = (texture2D(Utex, vTextureCoord).r - 0.5); yuv.z = (texture2D(Vtex, vTextureCoord).r - 0.5); rgb = "
    "um3_ColorConversion * yuv; gl_FragColor = vec4(rgb, 1); }";

void upload_vertices(LpRenderer* r, const float* vertices) {
  glBindBuffer(GL_ARRAY_BUFFER, r->vertex_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof r->vertices, vertices, GL_STATIC_DRAW);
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

}  // namespace

void lp_check_gl_error(const char* step) {
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    lp_log("GL error after %s(): 0x%08x", step, error);
  }
}

uint32_t lp_compile_shader(uint32_t type, const char* source) {
  GLuint shader = glCreateShader(type);
  if (!shader) {
    lp_check_gl_error("glCreateShader");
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

void initialize_texture(uint32_t unit, uint32_t texture) {
  glActiveTexture(unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  lp_check_gl_error("initializeTexture");
}

void lp_setup_textures(LpRenderer* r, int width, int height) {
  if (width == r->texture_width && height == r->texture_height) return;
  if (r->textures[0]) glDeleteTextures(3, r->textures);
  glGenTextures(3, r->textures);
  for (int i = 0; i < 3; i++) initialize_texture(GL_TEXTURE0 + i, r->textures[i]);
  std::memset(r->plane_storage, 0, sizeof r->plane_storage);
  lp_check_gl_error("setupTextures");
  r->texture_width = width;
  r->texture_height = height;
}

namespace {

// The quad for the renderer's layout, uploaded. Composed at every layout from
// the kept zoom, so a resize keeps the zoom.
void compose_vertices(LpRenderer* r) {
  lp_compose_quad(lp_renderer_view(r), r->picture_width, r->picture_height, r->line_width, r->vertices);
  upload_vertices(r, r->vertices);
}

}  // namespace

bool lp_take_zoom(LpRenderer* r) {
  if (!r->zoom_pending) return false;
  r->shown_zoom[0] = r->zoom_s;
  r->shown_zoom[1] = r->zoom_t;
  r->shown_zoom[2] = r->zoom_level;
  r->zoom_pending = false;
  return true;
}

LpViewLayout lp_renderer_view(const LpRenderer* r) {
  return LpViewLayout{r->canvas_width, r->canvas_height, r->scale_mode, r->rotation,
                      {r->shown_zoom[0], r->shown_zoom[1], r->shown_zoom[2]}};
}

void lp_layout_view(LpRenderer* r, int cw, int ch, int rotation) {
  r->canvas_width = cw;
  r->canvas_height = ch;
  if (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270) r->rotation = rotation;
  if (r->draws_2d) return;  // laid out per picture, as it is converted
  compose_vertices(r);
  glViewport(0, 0, cw, ch);
}

void lp_redraw_picture(LpPlayer* p) {
  LpRenderer* r = p->renderer;
  if (!r) return;
  if (r->draws_2d) {
    lp_redraw_2d(p);
    return;
  }
  if (!r->program || r->plane_storage[0][0] == 0) return;  // no picture in the textures yet
  glUseProgram(r->program);
  glViewport(0, 0, r->canvas_width, r->canvas_height);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

int lp_set_zoom(LpRenderer* r, float x, float y, float level, bool picture_coordinates) {
  if (!r) return 0;
  float s = x, t = y;
  if (!(x < 1 && y < 1)) {
    float width = float(picture_coordinates ? r->picture_width : r->canvas_width);
    float height = float(picture_coordinates ? r->picture_height : r->canvas_height);
    if (width <= 0 || height <= 0) return 0;  // nothing shown yet to measure against
    s = x / width;
    t = y / height;
  }
  r->zoom_s = s;
  r->zoom_t = t;
  r->zoom_level = level;
  r->zoom_pending = true;
  return 0;
}

namespace {

// Links the two shaders into a program; 0 (with the log printed) when it fails.
GLuint link_program(GLuint vertex, GLuint fragment) {
  GLuint program = glCreateProgram();
  lp_check_gl_error("glCreateProgram");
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
GLuint build_program() {
  GLuint vertex = lp_compile_shader(GL_VERTEX_SHADER, kVertexShader);
  GLuint fragment = lp_compile_shader(GL_FRAGMENT_SHADER, kFragmentShader);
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
  lp_check_gl_error(step);
  if (*location != -1) return true;
  lp_log("%s: Could not get %s handle", "initGL", name);
  return false;
}

// The quad's corners and texture coordinates, interleaved in one buffer.
void bind_vertices(LpRenderer* r) {
  lp_compose_quad(lp_renderer_view(r), 0, 0, 0, r->vertices);
  glGenBuffers(1, &r->vertex_buffer);
  upload_vertices(r, r->vertices);
  glVertexAttribPointer(GLuint(r->position_location), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  lp_check_gl_error("glVertexAttribPointer aPosition");
  glEnableVertexAttribArray(GLuint(r->position_location));
  lp_check_gl_error("glEnableVertexAttribArray positionHandle");
  glVertexAttribPointer(GLuint(r->texture_coord_location), 2, GL_FLOAT, GL_FALSE, 16,
                        reinterpret_cast<const void*>(8));
  lp_check_gl_error("glVertexAttribPointer aTextureCoord");
  glEnableVertexAttribArray(GLuint(r->texture_coord_location));
  lp_check_gl_error("glEnableVertexAttribArray aTextureCoord");
}

// The three planes' samplers read texture units 0, 1 and 2.
void bind_samplers(GLuint program) {
  GLint location = glGetUniformLocation(program, "Ytex");
  lp_check_gl_error("glGetUniformLocation");
  glUniform1i(location, 0);
  lp_check_gl_error("glUniform1i Ytex");
  location = glGetUniformLocation(program, "Utex");
  lp_check_gl_error("glGetUniformLocation Utex");
  glUniform1i(location, 1);
  lp_check_gl_error("glUniform1i Utex");
  location = glGetUniformLocation(program, "Vtex");
  lp_check_gl_error("glGetUniformLocation");
  glUniform1i(location, 2);
  lp_check_gl_error("glUniform1i");
}

}  // namespace

void lp_init_gl(LpPlayer* p) {
  lp_release_view(p);
  if (p->canvas_id && host_picture_path(p) == 1) {
    p->renderer = lp_create_renderer_2d(p->canvas_width, p->canvas_height);
    return;
  }
  bool webgl2 = false;
  p->gl_context = p->canvas_id ? create_context(p->canvas_id, &webgl2) : 0;
  if (!p->gl_context) {
    // Without a context every GL call would fail in the host; there is nothing to draw on.
    lp_log("%s: Could not create a WebGL context on canvas %s", "initGL", p->canvas_id ? p->canvas_id : "(none)");
    return;
  }
  host_gl_make_current(p->gl_context);
  auto* r = static_cast<LpRenderer*>(std::calloc(1, sizeof(LpRenderer)));
  if (!r) return;
  r->webgl2 = webgl2;
  r->canvas_width = p->canvas_width;
  r->canvas_height = p->canvas_height;
  p->renderer = r;

  GLuint program = build_program();
  if (!program) {
    lp_log("%s: Could not create program", "initGL");
    return;
  }
  r->program = program;
  glUseProgram(program);
  if (!find_attribute(program, "aPosition", &r->position_location) ||
      !find_attribute(program, "aTextureCoord", &r->texture_coord_location)) {
    return;
  }
  bind_vertices(r);
  bind_samplers(program);
}

void lp_init_gl_early(LpPlayer* p) {
  if (!p->canvas_id) return;
  lp_init_gl(p);
  p->renderer_early = 1;
}

void lp_init_gl_for_decoder(LpPlayer* p) {
  if (p->renderer_early) {
    p->renderer_early = 0;
    return;
  }
  lp_init_gl(p);
}

void lp_release_renderer(LpRenderer* r) {
  if (!r) return;
  lp_release_2d(r);
  if (r->textures[0]) {
    glDeleteTextures(3, r->textures);
    lp_check_gl_error("glDeleteTextures");
  }
  if (r->vertex_buffer) {
    glDeleteBuffers(1, &r->vertex_buffer);
    lp_check_gl_error("glDeleteBuffers");
  }
  if (r->program) {
    glDeleteProgram(r->program);
    lp_check_gl_error("glDeleteProgram");
  }
  std::free(r);
}

void lp_release_view(LpPlayer* p) {
  p->renderer_early = 0;
  if (!p->gl_context && !p->renderer) return;
  if (p->gl_context) host_gl_make_current(p->gl_context);
  lp_release_renderer(p->renderer);
  p->renderer = nullptr;
  if (p->gl_context) {
    host_gl_context_destroy(p->gl_context);
    // The web view's WebGL layer drops every handler on the canvas with its
    // context: the view's own are registered again (a player being destroyed
    // removes them afterwards).
    if (p->canvas_id) host_canvas_listen(p->canvas_id, p);
  }
  p->gl_context = 0;
}

void lp_draw_picture(LpPlayer* p, const LpPicture* picture) {
  LpRenderer* r = p->renderer;
  if (r->draws_2d) {
    lp_draw_picture_2d(p, picture);
    return;
  }
  host_gl_make_current(p->gl_context);
  if (!p->paused && r->program) {
    bool resized = r->picture_width != picture->width || r->picture_height != picture->height;
    if (resized && r->picture_width && r->picture_height) {
      lp_log("Video size change:%d x %d", picture->width, picture->height);
    }
    bool zoom_changed = lp_take_zoom(r);
    if (resized || r->scale_mode != p->scale_mode || r->line_width != picture->plane_width[0] ||
        zoom_changed) {
      r->picture_width = picture->width;
      r->picture_height = picture->height;
      r->scale_mode = p->scale_mode;
      r->line_width = picture->plane_width[0];
      lp_layout_view(r, r->canvas_width, r->canvas_height, r->rotation);
    }
    glUseProgram(r->program);
    glViewport(0, 0, r->canvas_width, r->canvas_height);
    lp_setup_textures(r, picture->width, picture->height);

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum internal = r->webgl2 ? GL_R8 : GL_LUMINANCE;
    GLenum format = r->webgl2 ? GL_RED : GL_LUMINANCE;
    for (int i = 0; i < 3; i++) {
      glBindTexture(GL_TEXTURE_2D, r->textures[i]);
      int32_t w = picture->plane_width[i], h = picture->plane_height[i];
      int32_t* storage = r->plane_storage[i];
      if (storage[0] == w && storage[1] == h) {
        // Same size as the last picture: refill the storage instead of allocating it again.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, picture->plane_data[i]);
      } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, GL_UNSIGNED_BYTE, picture->plane_data[i]);
        storage[0] = w;
        storage[1] = h;
      }
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
}

LP_EXPORT int lp_set_scale_level(LpPlayer* p, float x, float y, float level) {
  return lp_set_zoom(p->renderer, x, y, level, true);
}

LP_EXPORT int lp_set_canvas_scale_level(LpPlayer* p, float x, float y, float level) {
  double ratio = p->device_pixel_ratio;
  return lp_set_zoom(p->renderer, float(x * ratio), float(y * ratio), level, false);
}

LP_EXPORT int lp_clear_view(LpPlayer* p) {
  if (p->started) return kLpWrongState;
  lp_init_gl(p);
  if (p->renderer && p->renderer->draws_2d) host_canvas_put_rgba(p->canvas_id, 0, 0, 0, 0, nullptr, 1);
  if (p->gl_context) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  lp_release_view(p);
  return 0;
}
