// Drives the media core's exports directly, with the least host a renderer
// check needs: the test feeds stream bytes and steps the video tick itself.
window.harness = (() => {
  let core;
  let player = 0;
  let onData = 0;
  const notices = [];
  const printed = [];
  let handle = 1;
  // ?pictures=2d: the core draws RGBA on a 2D canvas, as the player script's host does.
  const drawn2d = new URLSearchParams(location.search).get('pictures') === '2d';
  // The host operations a renderer check uses; every other one answers 0
  // (the core's imports throw on a host that lacks one).
  const used = {
    host_picture_path: () => (drawn2d ? 1 : 0),
    host_canvas_put_rgba(instance, x, y, width, height, address, clear) {
      const context = document.getElementById('video1').getContext('2d', { alpha: false });  // the one player's view
      if (clear) {
        context.fillStyle = '#000';
        context.fillRect(0, 0, context.canvas.width, context.canvas.height);
      }
      if (width > 0 && height > 0) {
        const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, address, width * height * 4);
        context.putImageData(new ImageData(pixels, width, height), x, y);
      }
    },
    host_audio_open: () => handle++,
    host_audio_sample_rate: () => 48000,
    host_audio_state: () => 0,
    host_timer_start: () => handle++,
    host_loader_create: (p, callback) => { onData = callback; return handle++; },
    host_notice_video_info: (p, w, h, codec) => notices.push(['videoInfo', w, h, core.UTF8ToString(codec)]),
    host_notice_picture: (p, pts) => notices.push(['picture', pts]),
    host_notice_click: (p, x, y) => notices.push(['click', x, y]),
  };
  const host = new Proxy(used, { get: (answers, name) => answers[name] ?? (() => 0) });

  function text(value) {
    const size = core.lengthBytesUTF8(value) + 1;
    const ptr = core._malloc(size);
    core.stringToUTF8(value, ptr, size);
    return ptr;
  }

  return {
    notices,
    printed,
    async init() {
      core = await createLumoCore({ lumoHost: host, locateFile: () => '/core/lumo-core.wasm',
        print: (line) => printed.push(line) });
      core._lp_init(0, 0);
      player = core._lp_create();
      core._lp_set_buffer_time(player, 0);
      return core._lp_set_view(player, text('video1'), 0);
    },
    canvasSize: () => { const c = document.getElementById('video1'); return [c.width, c.height]; },
    setCss(width, height) {
      const c = document.getElementById('video1');
      c.style.width = `${width}px`;
      c.style.height = `${height}px`;
    },
    onResize: (rotation, orientation) => core._lp_on_resize(player, rotation, orientation),
    setScaleMode: (mode) => core._lp_set_scale_mode(player, mode),
    setScaleLevel: (x, y, level) => core._lp_set_scale_level(player, x, y, level),
    setCanvasScaleLevel: (x, y, level) => core._lp_set_canvas_scale_level(player, x, y, level),
    clearView: () => core._lp_clear_view(player),
    stop: () => core._lp_stop(player),
    async play(url) {
      core._lp_start(player, text('http://127.0.0.1/live.flv'), 0);
      const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const chunk = core._malloc(bytes.length);
      core.HEAPU8.set(bytes, chunk);
      const result = core.callback(onData, player, 2, chunk, bytes.length);
      core._free(chunk);
      return result;
    },
    // Runs video ticks until `pictures` more pictures were presented.
    present(pictures = 1) {
      const want = notices.filter((n) => n[0] === 'picture').length + pictures;
      for (let i = 0; i < 1000 && notices.filter((n) => n[0] === 'picture').length < want; i++) {
        core._lp_video_tick(player);
      }
      return notices.filter((n) => n[0] === 'picture').length;
    },
  };
})();
