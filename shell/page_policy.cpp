#include "page_policy.h"

namespace {

// Pages that evaluate text as code: the capability page's view library
// compiles its template with `new Function`, and the page asks whether
// asm.js code can be made the same way.
constexpr std::string_view kPagesThatEvaluate[] = {"/h5test.html"};

}  // namespace

// Everything comes from the bundle, except the streams, which may be on any
// address the person types (http, https, ws, wss). What stays loose, and why:
// - script-src 'wasm-unsafe-eval': the media core is WebAssembly, compiled in the page;
// - script-src blob:: the audio worklet's processor is handed to the engine as a blob;
// - script-src 'unsafe-hashes': the pages bind their controls by attribute handlers
//   (onclick="startFunc()"); only those exact handler texts run, by their hashes;
// - style-src 'unsafe-inline': the page components (the control bar's, the player
//   element's) make their styles in shadow roots at run time, where hashes cannot follow;
// - img-src data: blob: and media-src blob:: screenshots, and the MSE path's video source.
std::string page_policy(std::string_view key, std::string_view inline_hashes) {
  std::string scripts = "'self' 'wasm-unsafe-eval' blob:";
  if (!inline_hashes.empty()) {
    scripts += " 'unsafe-hashes' ";
    scripts += inline_hashes;
  }
  for (std::string_view page : kPagesThatEvaluate) {
    if (key == page) scripts += " 'unsafe-eval'";
  }
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:"
         "; connect-src 'self' http: https: ws: wss:; worker-src 'self' blob:; object-src 'none'"
         "; base-uri 'none'; frame-ancestors 'self'; form-action 'self'";
}
