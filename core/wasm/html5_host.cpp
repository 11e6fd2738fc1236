// The canvas part of the host interface in the WebAssembly build, on the
// toolchain's own HTML5 and WebGL layer.
#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <string>

#include "exports.h"
#include "host.h"

namespace {

// The toolchain looks elements up by CSS selector; the core names canvases by id.
std::string selector(const char* canvas) {
  // A null name turns into empty text and stays empty, so it gains no bare "#". An id such as
  // "video" becomes "#video", while "#video" passes unchanged.
  std::string id = canvas ? canvas : "";
  return !id.empty() && id[0] != '#' ? "#" + id : id;
}

// The registered user pointer brings the player back to these plain callbacks. Coordinates are
// relative to the canvas element, cut to whole CSS pixels, and the returned 1 marks the event as
// consumed, which stops the browser's default action.
EM_BOOL on_click(int, const EmscriptenMouseEvent* event, void* player) {
  return lp_canvas_click(static_cast<LpPlayer*>(player), int(event->targetX), int(event->targetY));
}
EM_BOOL on_mouse_down(int, const EmscriptenMouseEvent*, void* player) {
  return lp_canvas_gesture(static_cast<LpPlayer*>(player));
}
// Touch and mouse presses share one path because browsers may hold audio back until the person
// acts on the page; the gesture handler resumes it.
EM_BOOL on_touch_start(int, const EmscriptenTouchEvent*, void* player) {
  return lp_canvas_gesture(static_cast<LpPlayer*>(player));
}

}  // namespace

int host_gl_context_create(const char* canvas, const LpGlAttributes* a) {
  EmscriptenWebGLContextAttributes attributes;
  // The defaults come first so that fields not copied below still hold defined values.
  emscripten_webgl_init_context_attributes(&attributes);
  attributes.alpha = a->alpha;
  attributes.depth = a->depth;
  attributes.stencil = a->stencil;
  attributes.antialias = a->antialias;
  attributes.premultipliedAlpha = a->premultiplied_alpha;
  attributes.preserveDrawingBuffer = a->preserve_drawing_buffer;
  attributes.powerPreference =
      a->power_preference_high_performance ? EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE : EM_WEBGL_POWER_PREFERENCE_DEFAULT;
  attributes.failIfMajorPerformanceCaveat = a->fail_if_major_performance_caveat;
  attributes.majorVersion = a->major_version;
  attributes.minorVersion = a->minor_version;
  attributes.enableExtensionsByDefault = a->enable_extensions_by_default;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context(selector(canvas).c_str(), &attributes);
  // Emscripten reports failure as zero or a negative code; both become 0, so a caller can test the
  // handle as a truth value.
  return context > 0 ? int(context) : 0;
}

int host_gl_make_current(int context) { return emscripten_webgl_make_context_current(context); }

void host_gl_context_destroy(int context) { emscripten_webgl_destroy_context(context); }

void host_canvas_get_size(const char* canvas, int* width, int* height) {
  emscripten_get_canvas_element_size(selector(canvas).c_str(), width, height);
}

void host_canvas_set_size(const char* canvas, int width, int height) {
  emscripten_set_canvas_element_size(selector(canvas).c_str(), width, height);
}

void host_canvas_get_css_size(const char* canvas, double* width, double* height) {
  emscripten_get_element_css_size(selector(canvas).c_str(), width, height);
}

void host_canvas_set_css_size(const char* canvas, double width, double height) {
  emscripten_set_element_css_size(selector(canvas).c_str(), width, height);
}

float host_device_pixel_ratio(void) { return float(emscripten_get_device_pixel_ratio()); }

// Only the raw player pointer is registered, so the player must stay alive until
// host_canvas_unlisten has run for this canvas.
void host_canvas_listen(const char* canvas, LpPlayer* player) {
  host_canvas_unlisten(canvas);
  std::string target = selector(canvas);
  emscripten_set_click_callback(target.c_str(), player, EM_FALSE, on_click);
  emscripten_set_mousedown_callback(target.c_str(), player, EM_FALSE, on_mouse_down);
  emscripten_set_touchstart_callback(target.c_str(), player, EM_FALSE, on_touch_start);
}

void host_canvas_unlisten(const char* canvas) {
  std::string target = selector(canvas);
  // Setting a null callback removes the handler for that event type, under the same selector it
  // was registered with.
  emscripten_set_click_callback(target.c_str(), nullptr, EM_FALSE, nullptr);
  emscripten_set_mousedown_callback(target.c_str(), nullptr, EM_FALSE, nullptr);
  emscripten_set_touchstart_callback(target.c_str(), nullptr, EM_FALSE, nullptr);
}
