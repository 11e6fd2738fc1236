// Loads the media core once per page and acts as its host: every import of
// the core (timers, loader, audio output, notices, ...) is answered here and
// routed to the player that owns the core instance, through the narrow
// interface the player hands createInstance (its `face`):
//   decodePath() -> 'WASM' | 'MSE' | 'WCS'    view -> the player's view slot (view.js)
//   shotPending() -> bool                      isStarted() -> bool
//   emit(event, ...args)                       picturePresented(pts)
//   dataArrived()                              audioOpened(output)
//   wholePicture(imageData or null)
// createInstance hands the player its core instance as an object with named
// methods: nothing outside this module calls the core's entry points.
import createLumoCore from '../../../build/wasm/lumo-core.js';
import { createAudioOutput } from '../output/audio.js';
import { canDecode, createFeed, probeSupport } from '../feeds/feeds.js';
import { EVENTS } from '../base/events.js';
import { ERRORS, errorFromCode, typedError } from '../base/errors.js';
import { createLoader } from '../io/loader.js';
import { createDecodingPool } from './decoding_pool.js';
import { chooseFileStream, saveBlob } from '../io/save.js';
import { createRecording } from '../io/recording.js';
import { recoverJournals } from '../io/journal.js';
import { isOnDemand, readScriptData } from '../io/metadata.js';
import { picturePath } from '../output/picture_path.js';

const scriptUrl = (typeof document !== 'undefined' && document.currentScript && document.currentScript.src) ||
  (typeof location !== 'undefined' ? location.href : '');

const state = {
  core: null,
  module: null,       // the compiled core, shared with video workers
  pool: null,         // the page's decoding pool, started with the first player that uses a worker
  threaded: false,    // the core loaded is the threaded build
  loading: null,
  audioEngine: 'default',
};

// Whether LumoPlayer.load has finished.
export const coreLoaded = () => state.core !== null;
// The loaded core module itself, for checks and benchmarks that look inside.
export const coreModule = () => state.core;

// The audio engine of outputs opened from now on: 'default', 'buffered' or
// 'worklet'; turning one off goes back to the default only from that engine.
export function chooseAudioEngine(engine, on) {
  if (on) state.audioEngine = engine;
  else if (state.audioEngine === engine) state.audioEngine = 'default';
}
// lp_on_data's code for a chunk (core/format/stream_format.h); a failure's
// code is its typed error's (errors.js).
const DATA_CHUNK = 2;

// Core instance address -> { face, chunkMemory }: the player's interface and
// the block of core memory its received chunks are copied into.
const players = new Map();
const handles = new Map();   // host handle -> object (loader, audio output, timer)
let nextHandle = 1;
let creating = null;         // the face of the player whose core instance lp_create is making

function keep(object) {
  const handle = nextHandle++;
  handles.set(handle, object);
  return handle;
}

const text = (address) => state.core.UTF8ToString(address);
// Core memory as it is now (the threaded core's may have grown on another thread).
const heap = () => state.core.heap();
const bytes = (address, length) => heap().HEAPU8.slice(address, address + length);

// Copies JavaScript text into core memory; the caller frees it.
function coreText(value) {
  const core = state.core;
  const size = core.lengthBytesUTF8(value) + 1;
  const address = core._malloc(size);
  core.stringToUTF8(value, address, size);
  return address;
}

// A block of core memory reused from call to call, grown (never below
// `minimum` bytes) when a call needs more: the data callback, the audio pull
// and worker replies each keep one instead of allocating per call.
function reusedCoreMemory(minimum = 0) {
  let address = 0;
  let capacity = 0;
  return {
    // The block's address for `size` bytes; 0 when the core has no memory for it.
    fit(size) {
      if (size > capacity) {
        if (address) state.core._free(address);
        capacity = Math.max(size, minimum);
        address = state.core._malloc(capacity);
        if (!address) capacity = 0;
      }
      return address;
    },
    free() {
      if (address) state.core._free(address);
      address = 0;
      capacity = 0;
    },
  };
}

// Copies a received chunk into the player's reused block of core memory and
// hands it to the core (which copies what it keeps before returning).
function feed(instance, chunk) {
  const core = state.core;
  const entry = players.get(instance);
  if (!entry) return -1;
  entry.chunkMemory = entry.chunkMemory || reusedCoreMemory(65536);
  const address = entry.chunkMemory.fit(chunk.length);
  if (!address) {
    entry.face.emit(EVENTS.error, 'out of memory', typedError('outOfMemory', 'out of memory'));
    return -1;
  }
  heap().HEAPU8.set(chunk, address);
  return core._lp_on_data(instance, DATA_CHUNK, address, chunk.length);
}

// Hands the loader's typed error to the core, which raises it as its error
// notice (the HTTP status rides in the length).
function reportError(instance, error) {
  const core = state.core;
  const address = coreText(error.message);
  core._lp_on_data(instance, ERRORS[error.detail].code, address, error.status || 0);
  core._free(address);
}

const face = (instance) => players.get(instance).face;

// Pixels in core memory as ImageData; copied where the memory is shared
// (ImageData refuses a shared buffer) and for pictures kept past the call.
function imageData(address, width, height, copy) {
  const length = width * height * 4;
  const view = new Uint8ClampedArray(heap().HEAPU8.buffer, address, length);
  if (copy) return new ImageData(new Uint8ClampedArray(view), width, height);
  if (view.buffer instanceof ArrayBuffer) return new ImageData(view, width, height);
  return sharedDrawing(view, width, height);
}

// Where the core's memory is shared (the threaded core) an ImageData cannot
// view it, so a picture to draw is copied into a kept buffer of its size: a
// new 8 MB buffer for each 1080p picture cost a tenth of the page's thread in
// allocation and collection. Drawing copies the buffer at once, so the
// canvases of a page share one per size (a wall of tiles has a few sizes).
const drawings = new Map();
const KEPT_DRAWING_SIZES = 8;
function sharedDrawing(view, width, height) {
  const size = `${width}x${height}`;
  let image = drawings.get(size);
  if (!image) {
    if (drawings.size >= KEPT_DRAWING_SIZES) drawings.delete(drawings.keys().next().value);
    image = new ImageData(width, height);
    drawings.set(size, image);
  }
  image.data.set(view);
  return image;
}

// A worker reply's length for a failed call (host.h's kLpWorkerCallFailed and kLpWorkerDied).
const FAILED_CALL = -1;
const WORKER_DIED = -2;

// WebCodecs pictures where pictures go on a 2D canvas: copied out of the
// frame and converted as the core converts its own (the web view's drawImage
// would convert them on the CPU too, at more cost). One per feed: its
// pictures are converted one after the other, into the same memory.
const FRAME_FORMATS = { I420: 0, I422: 4, I444: 5 };  // FFmpeg's YUV420P, YUV422P, YUV444P

// The core's colour matrix (LpColourMatrix) for a frame's colour space: its
// matrix and range as the stream said, else BT.601 under 720 lines, BT.709 above.
const COLOUR_MATRICES = { bt709: 0, bt470bg: 1, smpte170m: 1, 'bt2020-ncl': 4 };
export function frameColour(colorSpace, height) {
  const named = COLOUR_MATRICES[colorSpace?.matrix];
  const matrix = named ?? (height < 720 ? 1 : 0);
  return matrix + (colorSpace?.fullRange ? (matrix === 4 ? 1 : 2) : 0);
}

function frameConverter() {
  let copy = null;
  const memory = [reusedCoreMemory(), reusedCoreMemory(), reusedCoreMemory()];  // planes, RGBA, plane layout
  let queue = Promise.resolve();
  let released = false;
  const draw = async (frame, context) => {
    const core = state.core;
    const size = frame.allocationSize();
    if (!copy || copy.length !== size) copy = new Uint8Array(size);
    const places = await frame.copyTo(copy);
    const { width, height } = context.canvas;
    const [from, to, at] = [memory[0].fit(size), memory[1].fit(width * height * 4), memory[2].fit(24)];
    if (!from || !to || !at) return;
    heap().HEAPU8.set(copy, from);
    new Int32Array(heap().HEAPU8.buffer, at, 6).set(places.flatMap((plane) => [plane.offset, plane.stride]).slice(0, 6));
    const { width: w, height: h } = frame.visibleRect;
    const colour = frameColour(frame.colorSpace, h);
    if (core._lp_convert_planes(from, at, FRAME_FORMATS[frame.format], w, h, width, height, to, colour) === 0) {
      context.putImageData(imageData(to, width, height, false), 0, 0);
    }
  };
  return {
    // Draws `frame` stretched over `context`'s canvas: a promise once drawn,
    // or null (the frame untouched) for a format the core does not convert.
    draw(frame, context) {
      if (released || !(frame.format in FRAME_FORMATS)) return null;
      queue = queue.then(() => draw(frame, context)).catch((error) => console.warn('LumoPlayer: picture conversion:', error.message));
      return queue;
    },
    // Frees the core memory once the pictures under way are drawn.
    release() {
      released = true;
      queue = queue.then(() => memory.forEach((block) => block.free()));
    },
  };
}

const host = {
  // The page's thread may not wait for other threads (Atomics.wait): a decoder
  // with frame threads would make it spin meanwhile, which costs the two cores
  // of a small machine more than the threads give (bench/heavy: 4K H.265 on the
  // page's thread, 4.5 pictures/s either way, at 165 % CPU instead of 110 %).
  // Its decoders keep to one thread; the video worker's take the cores.
  host_hardware_threads: () => 1,
  host_init_hook() {},  // lp_init's, once: nothing to set up on the page
  // Comes first in lp_create, before the core asks anything else for the instance.
  host_instance_created(instance) {
    if (creating) players.set(instance, { face: creating, chunkMemory: null });
  },

  host_timer_start(callback, intervalMs, user) {
    const id = setInterval(() => state.core.callback(callback, user), intervalMs);
    return keep({ interval: id });
  },
  host_timer_cancel(handle) {
    const timer = handles.get(handle);
    if (timer) clearInterval(timer.interval);
    handles.delete(handle);
  },

  host_loader_create(instance) {
    const player = face(instance);
    const loader = createLoader({
      onChunk: (chunk) => {
        player.dataArrived();
        feed(instance, chunk);
      },
      onError: (error) => reportError(instance, error),
      onWarning: (error) => player.emit(EVENTS.warning, error.message, error),
    });
    return keep(loader);
  },
  host_loader_open(handle, address, websocket) {
    const loader = handles.get(handle);
    if (loader && !loader.open(text(address), websocket === 1)) {
      console.warn('LumoPlayer: no stream address to open');
    }
  },
  host_loader_abort(handle) {
    const loader = handles.get(handle);
    if (loader) loader.abort();
  },
  host_loader_release(handle) {
    handles.delete(handle);
  },

  host_script_data(instance, address, length) {
    try {
      return isOnDemand(readScriptData(bytes(address, length))) ? 1 : 0;
    } catch {
      return 0;
    }
  },

  // Each output pulls through a block of core memory of its own, freed with it.
  host_audio_open(instance, pull) {
    const core = state.core;
    const memory = reusedCoreMemory();
    let released = false;
    const output = createAudioOutput(state.audioEngine, (frames) => {
      if (released) return null;  // a pull already under way when the output went
      const buffers = memory.fit(frames * 8);  // left, then right, as floats
      if (!buffers) return null;
      const got = core.callback(pull, instance, buffers, buffers + frames * 4, frames);
      if (got <= 0) return null;
      const { HEAPF32 } = heap();
      const left = HEAPF32.slice(buffers / 4, buffers / 4 + got);
      const right = HEAPF32.slice(buffers / 4 + frames, buffers / 4 + frames + got);
      return { left, right };
    });
    players.get(instance)?.face.audioOpened(output);
    return keep({ output, free() { released = true; memory.free(); } });
  },
  host_audio_sample_rate: (handle) => handles.get(handle).output.sampleRate,
  host_audio_state: (handle) => handles.get(handle).output.state(),
  host_audio_resume: (handle) => { handles.get(handle).output.resume(); },
  host_audio_set_volume: (handle, volume) => { handles.get(handle).output.setVolume(volume); },
  host_audio_stop: (handle) => { handles.get(handle).output.stop(); },
  host_audio_release(handle) {
    const audio = handles.get(handle);
    handles.delete(handle);
    if (!audio) return;
    audio.output.release();
    audio.free();
  },

  // The web view's own decoders, when the player asked for one of them.
  host_request_webcodecs: (instance) => (face(instance).decodePath() === 'WCS' ? 1 : 0),
  host_request_mse: (instance) => (face(instance).decodePath() === 'MSE' ? 1 : 0),
  host_can_decode_h264: (instance) => (canDecode(face(instance).decodePath(), false) ? 1 : 0),
  host_can_decode_h265: (instance) => (canDecode(face(instance).decodePath(), true) ? 1 : 0),
  host_feed_create(instance) {
    const player = face(instance);
    const feed = createFeed({
      path: player.decodePath(),
      converter: picturePath() === '2d' ? frameConverter() : null,
      view: player.view,
      shown: player.picturePresented,
      shotPending: player.shotPending,
      sized: (width, height, codec) => player.emit(EVENTS.videoInfo, width, height, codec),
      failed() {
        // The core's own decoder takes over; it draws into the view canvas again.
        if (!player.isStarted()) return;
        player.view.restore();
        state.core._lp_feed_failed(instance);
      },
    });
    return feed ? keep(feed) : 0;
  },
  host_feed_configure(handle, width, height, codec, record, length) {
    const feed = handles.get(handle);
    if (feed) feed.configure(width, height, text(codec), bytes(record, length));
  },
  host_feed_packet(handle, address, length, pts, dts, flags) {
    const feed = handles.get(handle);
    if (feed) feed.packet(bytes(address, length), pts >>> 0, dts >>> 0, (flags & 1) === 1);
  },
  host_feed_close(handle) {
    const feed = handles.get(handle);
    if (feed) feed.close();
    handles.delete(handle);
  },

  // A decoder in the page's decoding pool for each player that asked for a
  // video worker; its replies are handed to the core's reply handler in core
  // memory, then the memory is reused.
  host_worker_create(address) {
    state.pool ||= createDecodingPool(text(address), state.module, threadedCore());
    return keep({ worker: state.pool.attach(), replies: reusedCoreMemory() });
  },
  // Every call with a handler gets one reply, numbered as the core numbered
  // the call: the bytes, or a failure (FAILED_CALL, or WORKER_DIED once the
  // worker is gone) with its reason as text.
  host_worker_call(handle, entry, address, length, replyHandler, user, call) {
    const video = handles.get(handle);
    if (!video) return;
    const answer = replyHandler ? (reply, failure) => {
      if (handles.get(handle) !== video) return;  // destroyed meanwhile
      const bytes = failure ? new TextEncoder().encode(`${failure.reason}\0`) : reply;
      const size = bytes ? bytes.length : 0;
      const at = size ? video.replies.fit(size) : 0;
      if (size && !at) return;
      if (size) heap().HEAPU8.set(bytes, at);
      const code = failure ? (failure.died ? WORKER_DIED : FAILED_CALL) : size;
      state.core.callback(replyHandler, at, code, user, call >>> 0);
    } : null;
    video.worker.call(text(entry), bytes(address, length), answer);
  },
  host_worker_destroy(handle) {
    const video = handles.get(handle);
    handles.delete(handle);
    if (!video) return;
    video.worker.terminate();
    video.replies.free();
  },

  host_script_directory_get(address, capacity) {
    const directory = scriptUrl.slice(0, scriptUrl.lastIndexOf('/') + 1);
    state.core.stringToUTF8(directory, address, capacity);
    return Math.min(state.core.lengthBytesUTF8(directory), capacity - 1);
  },

  // A recording arrives in pieces as the core writes it, into the file the
  // person chose as it started or, without one, saved under its name when it
  // is finished (recording.js).
  host_record_open(name) {
    const file = text(name) || 'record.mp4';
    return keep(createRecording(file, chooseFileStream(file)));
  },
  host_record_write(handle, address, length) {
    handles.get(handle)?.write(heap().HEAPU8.subarray(address, address + length));
  },
  host_record_finish(handle) {
    const recording = handles.get(handle);
    handles.delete(handle);
    recording?.finish(saveBlob);
  },

  // A canvas keeps the kind of context it got first: one WebGL has drawn on
  // (before the page asked for a 2D canvas) stays with WebGL.
  // Asked as the core opens its output to draw itself: its own canvas goes
  // back in place first (a web view decoder's stand-in may hold it mid-run,
  // when the stream changed to a codec only the core decodes).
  host_picture_path(instance) {
    const { view } = face(instance);
    view.restore();
    if (picturePath() !== '2d') return 0;
    return !view.id || view.context2d() ? 1 : 0;
  },
  host_canvas_put_rgba(instance, x, y, width, height, address, clear) {
    const { view } = face(instance);
    if (!view.context2d()) return;
    view.putPixels(width > 0 && height > 0 ? imageData(address, width, height, false) : null, x, y, clear);
  },
  host_whole_picture(instance, width, height, address) {
    face(instance).wholePicture(width > 0 && height > 0 ? imageData(address, width, height, true) : null);
  },

  host_notice_start: (instance) => face(instance).emit(EVENTS.start),
  host_notice_error(instance, code, status, message) {
    const error = errorFromCode(code, text(message), status);
    face(instance).emit(EVENTS.error, error.message, error);
  },
  host_notice_warning(instance, code, message) {
    const error = errorFromCode(code, text(message));
    face(instance).emit(EVENTS.warning, error.message, error);
  },
  host_notice_stats(instance, buf, fps, abps, vbps, abuf, lastDts, skipped, threads) {
    face(instance).emit(EVENTS.stats, { buf, fps, abps, vbps, abuf, lastDts, skipped, threads });
  },
  host_notice_video_info(instance, width, height, codec) {
    face(instance).emit(EVENTS.videoInfo, width, height, text(codec));
  },
  host_notice_audio_info(instance, rate, channels, codec) {
    face(instance).emit(EVENTS.audioInfo, rate, channels, text(codec));
  },
  host_notice_click: (instance, x, y) => face(instance).emit(EVENTS.click, x, y),
  host_notice_picture: (instance, pts) => face(instance).picturePresented(pts),
  host_notice_buffering: (instance) => face(instance).emit(EVENTS.buffering),
  host_notice_buffer_full: (instance) => face(instance).emit(EVENTS.bufferFull),
  host_notice_buffer_empty: (instance) => face(instance).emit(EVENTS.bufferEmpty),
  host_notice_sei: (instance, address, length, pts) => face(instance).emit(EVENTS.sei, bytes(address, length), pts),
  // lp_destroy's last word on an instance: its player is forgotten.
  host_notice_release(instance) {
    players.delete(instance);
  },
};

// Compiles the core while it downloads where the web view can, else from its bytes.
function compileCore(address) {
  const download = () => fetch(address).then((response) => {
    if (!response.ok) throw new Error(`${address}: HTTP ${response.status}`);
    return response;
  });
  const whole = () => download().then((response) => response.arrayBuffer()).then((b) => WebAssembly.compile(b));
  if (!WebAssembly.compileStreaming) return whole();
  return WebAssembly.compileStreaming(download()).catch(whole);
}

// The two builds of the core. A page that is cross-origin isolated may share
// memory between threads and gets the threaded one (its loader glue is a
// script of its own, which each of its thread workers loads too); any other
// page, for example one of another site that embeds the player script, the
// single-threaded one bundled into this script.
const THREADED = Object.freeze({
  module: 'LumoPlayerThreads.wasm',
  glue: 'LumoPlayerThreads.js',
  threadWorker: 'LumoPlayerThreads.worker.js',
});
// Why this page cannot have the threaded core; '' when it can.
function threadsWhyNot() {
  if (globalThis.crossOriginIsolated !== true) return 'the page is not cross-origin isolated';
  if (typeof SharedArrayBuffer !== 'function') return 'the web view shares no memory between threads';
  return '';
}
const bundled = (name) => new URL(name, scriptUrl).href;

// The threaded core's loader glue, as a script of the page.
function loadThreadedGlue() {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = bundled(THREADED.glue);
    script.onload = () => resolve(globalThis.createLumoCore);
    script.onerror = () => reject(new Error(`${script.src} could not be loaded`));
    document.head.append(script);
  });
}

// What the threaded core's factory is told besides the rest: where its thread
// workers' script and its own glue are (the page's and the video worker's
// copies alike).
function threadedCoreOptions() {
  return {
    locateFile: (name) => (name.endsWith('.worker.js') ? bundled(THREADED.threadWorker) : bundled(name)),
    mainScriptUrlOrBlob: bundled(THREADED.glue),
  };
}

// Where the video workers find the threaded core: null for the single-threaded one.
const threadedCore = () => (state.threaded
  ? { glue: bundled(THREADED.glue), threadWorker: bundled(THREADED.threadWorker) } : null);

export function loadCore() {
  if (!state.loading) {
    let failed;
    const failure = new Promise((_, reject) => { failed = reject; });
    const whyNot = threadsWhyNot();
    state.threaded = whyNot === '';
    const factory = state.threaded ? loadThreadedGlue() : Promise.resolve(createLumoCore);
    state.loading = Promise.all([factory, probeSupport()]).then(([create]) => Promise.race([failure, create({
      lumoHost: host,
      ...(state.threaded ? threadedCoreOptions() : {}),
      instantiateWasm(imports, receive) {
        compileCore(bundled(state.threaded ? THREADED.module : 'LumoPlayer.min.wasm')).then((module) => {
          state.module = module;
          return WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
        }).catch(failed);
        return {};
      },
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
    })])).then((core) => {
      state.core = core;
      console.log(state.threaded ? 'LumoPlayer: the threaded core (the page is cross-origin isolated)'
        : `LumoPlayer: the single-threaded core (${whyNot})`);
      core._lp_init(0, 0);
      // After the page's first start (which only opens the connection), while
      // the stream is on its way: the decoders' code is compiled on first use.
      setTimeout(() => core._lp_warm_up(), 0);
      recoverJournals(saveBlob);  // recordings a page of this origin left unfinished
      return core;
    }).catch((error) => {
      state.loading = null;  // the next load tries again (the network may be back)
      throw error;
    });
  }
  return state.loading;
}

// One player's core instance: its entry points by name. Texts go in as core
// memory for the call; after release() every call answers -1 and reaches nothing.
function coreInstance(address) {
  const core = state.core;
  let released = false;
  const entry = (call) => (...args) => (released ? -1 : call(...args));
  const withText = (value, call) => {
    const at = coreText(value == null ? '' : String(value));
    try {
      return call(at);
    } finally {
      core._free(at);
    }
  };
  return {
    useWorker: entry(() => core._lp_use_worker(address, 0)),
    setView: entry((id) => withText(id, (at) => core._lp_set_view(address, at, 0))),
    viewResized: entry(() => core._lp_view_resized(address)),
    onResize: entry((rotation, orientation) => core._lp_on_resize(address, rotation, orientation)),
    setScaleMode: entry((mode) => core._lp_set_scale_mode(address, mode)),
    setBufferTime: entry((ms) => core._lp_set_buffer_time(address, ms)),
    setCryptoKey: entry((key) => withText(key, (at) => core._lp_set_crypto_key(address, at))),
    start: entry((url) => withText(url, (at) => core._lp_start(address, at, 0))),
    stop: entry(() => core._lp_stop(address)),
    setPause: entry((on) => core._lp_set_pause(address, on ? 1 : 0)),
    audioResume: entry(() => core._lp_audio_resume(address)),
    setVolume: entry((volume) => core._lp_set_volume(address, volume)),
    clearView: entry(() => core._lp_clear_view(address)),
    setScaleLevel: entry((x, y, level) => core._lp_set_scale_level(address, x, y, level)),
    setCanvasScaleLevel: entry((x, y, level) => core._lp_set_canvas_scale_level(address, x, y, level)),
    startRecord: entry((name) => withText(name, (at) => core._lp_start_record(address, at))),
    stopRecord: entry(() => core._lp_stop_record(address)),
    // 1 when the core gives a screenshot its whole picture (wholePicture, now or later).
    takeWholePicture: entry(() => core._lp_take_whole_picture(address)),
    // Ends the instance: its run, its video worker, its buffers.
    release() {
      if (released) return;
      released = true;
      const chunkMemory = players.get(address)?.chunkMemory;
      core._lp_destroy(address, 1);  // forgets the instance (host_notice_release)
      chunkMemory?.free();
    },
  };
}

// Creates a core instance for the player whose interface is `face` (see the
// top); null when the core has no memory for one.
export function createInstance(face) {
  creating = face;
  try {
    const address = state.core._lp_create();
    return address ? coreInstance(address) : null;
  } finally {
    creating = null;
  }
}
