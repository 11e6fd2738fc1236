// How pictures reach the screen on this page, decided once and logged once:
// WebGL where it runs on a GPU; RGBA pixels on a 2D canvas where WebGL would
// be drawn in software (SwiftShader, llvmpipe, WARP), which costs more than
// converting the picture at its box's size and putting the pixels. A page may
// force either way: LumoPlayer.setPicturePath, or `pictures=webgl` / `pictures=2d`
// in the page's address.
const SOFTWARE_RENDERERS = /SwiftShader|llvmpipe|softpipe|Microsoft Basic Render Driver/i;
const WAYS = new Set(['auto', 'webgl', '2d']);

function fromAddress() {
  const wish = typeof location !== 'undefined' ? new URLSearchParams(location.search).get('pictures') : null;
  return WAYS.has(wish) ? wish : 'auto';
}

let asked = fromAddress();
let decided = null;

// The decision from what is known: the page's wish, the shell's knowledge of
// the machine, and a probe WebGL context (null when the web view refused one
// without a major performance caveat) with its renderer's name.
export function choosePicturePath({ wish = 'auto', shellGpu, probe, renderer = '' }) {
  if (wish === 'webgl' || wish === '2d') return { path: wish, why: 'the page asks for it' };
  if (shellGpu === false) return { path: '2d', why: 'the window has no GPU' };
  if (!probe) return { path: '2d', why: 'WebGL would be drawn in software' };
  if (SOFTWARE_RENDERERS.test(renderer)) return { path: '2d', why: `WebGL is drawn by ${renderer}` };
  return { path: 'webgl', why: `WebGL is drawn by ${renderer || 'the GPU'}` };
}

function probeWebGl() {
  const canvas = document.createElement('canvas');
  const gl = canvas.getContext('webgl', { failIfMajorPerformanceCaveat: true });
  if (!gl) return { probe: null };
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) || '');
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return { probe: true, renderer };
}

// 'webgl' or '2d' for this page.
export function picturePath() {
  if (!decided) {
    const shellGpu = globalThis.lumoShell ? globalThis.lumoShell.gpu : undefined;
    const known = asked !== 'auto' || shellGpu === false ? {} : probeWebGl();
    decided = choosePicturePath({ wish: asked, shellGpu, ...known });
    console.log(`LumoPlayer: pictures are drawn ${decided.path === '2d' ? 'on a 2D canvas' : 'with WebGL'} (${decided.why})`);
  }
  return decided.path;
}

// 'auto', 'webgl' or '2d', for players that start after it; a canvas WebGL
// has drawn on stays with WebGL.
export function setPicturePath(way) {
  const wish = String(way);
  if (!WAYS.has(wish)) return false;
  asked = wish;
  decided = null;
  return true;
}
