// Watches a view canvas's laid-out size and the device pixel ratio, and calls
// `changed()` when either moves: the canvas's own box (page layout, a tile
// resized, full screen), the window, the screen's orientation, and the ratio
// (browser zoom, a move to another screen). The core then sizes the drawing
// buffer to match and draws the last picture again.
export function followViewSize(canvas, changed) {
  // While another element (a web view decoder's) stands in the canvas's
  // place, the canvas is out of the page: it is sized again when it returns.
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
