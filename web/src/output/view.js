// The view slot of one player: the canvas the core draws into, and whatever
// stands in its place while a web view decoder shows the pictures (the
// WebCodecs canvas or the MSE video element). Everything done to the slot is
// done here: binding the canvas, following its box and the pixel ratio,
// swapping the canvas out and back, dimming, its 2D context, full screen and
// what a screenshot saves.
//   resized()  the canvas's box or the pixel ratio changed (the core sizes the
//              drawing buffer to match and draws the last picture again)
const DIMMED = 'brightness(0.45)';  // the last picture of a run that ended, under the status line
const FIT = ['fill', 'contain', 'cover'];  // scale modes 0, 1, 2 as object-fit
// A view is large in full screen, or when it covers this share of the window
// (a wall's tile made to fill the wall, a page with one big view).
const LARGE_SHARE = 0.5;

export function createView({ resized }) {
  let id = '';
  let canvas = null;    // the core's canvas while bound
  let standIn = null;   // the element in its place, while one is
  let scaleMode = 0;
  let context = null;   // the canvas's 2D context, once asked for
  let kept = null;      // a canvas with the whole picture of a web view decoder, for a screenshot
  let watch = null;
  let puts = 0;         // pictures the core has put on the 2D canvas

  // The bound canvas; looked up again when the page replaced it (not while
  // an element stands in its place, which takes it out of the page).
  const currentCanvas = () => {
    if (canvas && (canvas.isConnected || standIn)) return canvas;
    const found = id && document.getElementById(id);
    if (found instanceof HTMLCanvasElement && found !== canvas) {
      canvas = found;
      context = null;
      watch?.stop();
      watch = followSize(canvas, resized);
    }
    return canvas;
  };
  // Runs `change`, which may size the canvas's drawing buffer anew. A 2D
  // canvas loses its pixels then: the core draws the last picture again at
  // once where it kept it; where it did not (the video worker converts it
  // anew, or the run has none yet), the picture stays, stretched, until the
  // core draws.
  const keepingPicture = (change) => {
    const at = canvas;
    const ratio = window.devicePixelRatio || 1;
    const box = at && context && context.canvas === at ? at.getBoundingClientRect() : null;
    // (the core leaves a hidden canvas's buffer as it is)
    const resizing = box && box.width >= 1 && box.height >= 1 && at.width > 0 && at.height > 0 &&
      (Math.trunc(box.width * ratio) !== at.width || Math.trunc(box.height * ratio) !== at.height);
    if (!resizing) {
      change();
      return;
    }
    const still = document.createElement('canvas');
    still.width = at.width;
    still.height = at.height;
    still.getContext('2d').drawImage(at, 0, 0);
    const putsBefore = puts;
    change();
    const sized = at.width !== still.width || at.height !== still.height;
    if (sized && puts === putsBefore) context.drawImage(still, 0, 0, at.width, at.height);
  };
  const shown = () => standIn || currentCanvas() || (id && document.getElementById(id)) || null;
  const fit = () => { if (standIn) standIn.style.objectFit = FIT[scaleMode] || 'fill'; };

  return {
    get id() { return id; },
    // Binds the canvas of this id (the core binds the same id).
    bind(newId) {
      this.restore();
      watch?.stop();
      watch = null;
      id = String(newId || '');
      canvas = null;
      context = null;
      currentCanvas();
    },
    // The element that shows the pictures now.
    shown,
    keepingPicture,
    setScaleMode(mode) {
      scaleMode = mode;
      fit();
    },
    // The canvas's opaque 2D context (it composites cheaper), or null when
    // the canvas is out of the page or WebGL has drawn on it (a canvas keeps
    // the kind of context it got first).
    context2d() {
      const at = currentCanvas();
      if (!at || !at.isConnected) return null;
      if (!context || context.canvas !== at) context = at.getContext('2d', { alpha: false });
      return context;
    },
    // Puts the core's RGBA pixels (an ImageData, or null for none) on the 2D
    // canvas at (x, y), after making it black when `clear`.
    putPixels(image, x, y, clear) {
      const at = this.context2d();
      if (!at) return;
      if (clear) {
        at.fillStyle = '#000';
        at.fillRect(0, 0, at.canvas.width, at.canvas.height);
      }
      if (image) at.putImageData(image, x, y);
      puts++;
    },
    // Whether the view is shown large: in full screen (itself or an element
    // around it), or covering at least LARGE_SHARE of the window.
    large() {
      const element = shown();
      if (!element || !element.isConnected) return false;
      const full = document.fullscreenElement;
      if (full && full.contains(element)) return true;
      const box = element.getBoundingClientRect();
      return box.width * box.height >= LARGE_SHARE * window.innerWidth * window.innerHeight;
    },
    // Puts `element` where the canvas is, with its id and styling, until restore().
    replaceWith(element) {
      const current = shown();
      if (!current) return;
      const placedLike = canvas || current;
      element.id = current.id;
      element.className = current.className;
      element.style.cssText = placedLike.style.cssText;
      element.style.filter = '';  // the canvas may be dimmed after the run before
      // Page rules written for the canvas do not reach another element: take over
      // its placement, and its size as a share of its parent where it fills it.
      const placed = getComputedStyle(current);
      for (const property of ['position', 'left', 'top', 'display']) element.style[property] = placed[property];
      const parent = current.parentElement;
      const fills = (own, outer) => parent && Math.abs(own - outer) < 1;
      element.style.width = fills(current.clientWidth, parent && parent.clientWidth) ? '100%' : placed.width;
      element.style.height = fills(current.clientHeight, parent && parent.clientHeight) ? '100%' : placed.height;
      element.style.background = '#000';
      current.replaceWith(element);
      standIn = element;
      kept = null;
      fit();
    },
    // The core's canvas back in its place (a new run decides its decoding path afresh).
    restore() {
      if (!standIn) return;
      if (canvas && standIn.isConnected) standIn.replaceWith(canvas);
      standIn = null;
      kept = null;
    },
    dim(on) {
      const element = shown();
      if (element && (element.style.filter === DIMMED) !== on) element.style.filter = on ? DIMMED : '';
    },
    fullscreen() {
      const element = shown();
      if (element && element.requestFullscreen) element.requestFullscreen().catch(() => {});
    },
    // A web view decoder's whole picture, kept for a screenshot that waits.
    keepWholePicture(picture) { kept = picture; },
    // What a screenshot saves: the kept whole picture, a video element's
    // picture, or the element shown (a canvas).
    shotSource() {
      if (kept) {
        const picture = kept;
        kept = null;
        return picture;
      }
      const element = shown();
      if (element instanceof HTMLVideoElement) {
        const copy = document.createElement('canvas');
        copy.width = element.videoWidth;
        copy.height = element.videoHeight;
        copy.getContext('2d').drawImage(element, 0, 0);
        return copy;
      }
      return element;
    },
    // Whether the core's own canvas is what shows the pictures.
    get showsCanvas() { return !standIn && currentCanvas() !== null; },
    destroy() {
      watch?.stop();
      watch = null;
    },
  };
}

// Watches a canvas's laid-out size and the device pixel ratio, and calls
// `changed()` when either moves: the canvas's own box (page layout, a tile
// resized, full screen), the window, the screen's orientation, and the ratio
// (browser zoom, a move to another screen).
function followSize(canvas, changed) {
  // While another element stands in the canvas's place, the canvas is out of
  // the page: it is sized again when it returns.
  const report = () => { if (canvas.isConnected) changed(); };
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(report) : null;
  if (observer) observer.observe(canvas);
  let ratioQuery = null;
  const watchRatio = () => {
    ratioQuery?.removeEventListener('change', ratioChanged);
    ratioQuery = window.matchMedia?.(`(resolution: ${window.devicePixelRatio || 1}dppx)`) || null;
    ratioQuery?.addEventListener('change', ratioChanged);
  };
  function ratioChanged() {
    watchRatio();  // a query matches one ratio: ask again for the new one
    report();
  }
  watchRatio();
  const targets = [[window, 'resize'], [document, 'fullscreenchange'], [screen.orientation, 'change']];
  for (const [target, event] of targets) target?.addEventListener(event, report);
  return {
    stop() {
      observer?.disconnect();
      ratioQuery?.removeEventListener('change', ratioChanged);
      for (const [target, event] of targets) target?.removeEventListener(event, report);
    },
  };
}
