// The player object the pages use: operations map onto the media core's entry
// points, the core's notices come back as events.
import { EVENTS, Emitter } from '../base/events.js';
import { chooseAudioEngine, coreLoaded, coreModule, createInstance, loadCore } from '../core/core.js';
import { saveBlob } from '../io/save.js';
import { typedError } from '../base/errors.js';
import { followReconnect } from './reconnect.js';
import { followStatus } from './status.js';
import { followStreamPair } from './stream_pair.js';
import { createView } from '../output/view.js';
import { setPicturePath } from '../output/picture_path.js';

const DEFAULT_TIMEOUT_SECONDS = 10;
// What the stats say of a player that does not play.
const NO_STATS = Object.freeze({ buf: 0, fps: 0, abps: 0, vbps: 0, abuf: 0, lastDts: 0, skipped: 0, threads: 0 });
// What a player whose core instance is gone calls: every entry point answers -1.
const RELEASED = new Proxy({}, { get: () => () => -1 });

function number(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

export class LumoPlayer extends Emitter {
  // Loads the media core once for the page, then calls `callback`. The
  // promise it returns settles with it: resolved once players may be made,
  // rejected when the core cannot be loaded, with an Error that carries the
  // typed error's fields (`internal`/`coreLoadFailed`, fatal). A later call
  // tries again.
  static load(callback) {
    return loadCore().then(() => { if (typeof callback === 'function') callback(); }, (cause) => {
      const typed = typedError('coreLoadFailed', `the media core failed to load: ${cause?.message ?? cause}`);
      console.error(`LumoPlayer: ${typed.message}`);
      throw Object.assign(new Error(typed.message, { cause }), typed);
    });
  }

  static activeAudioEngine(on) { chooseAudioEngine('buffered', on); }

  // How pictures are drawn on this page: 'auto' (WebGL on a GPU, a 2D canvas
  // where WebGL is drawn in software), 'webgl' or '2d'; before players start.
  static setPicturePath(way) { return setPicturePath(way); }

  static workletAudioEngine(on) { chooseAudioEngine('worklet', on); }

  constructor() {
    super();
    if (!coreLoaded()) throw new Error('LumoPlayer.load must finish before players are created');
    this.decodePath = 'WASM';
    this.started = false;
    this.timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
    this.lastData = 0;
    this.timeoutTimer = 0;
    this.keepScreenOn = false;
    this.wakeLock = null;
    this.wakeLockAsked = false;  // a wake-lock request is awaiting its answer
    // Which of a camera's two streams plays follows the view's size (startStreams).
    this.streams = followStreamPair({
      resize: () => this.view.keepingPicture(() => this.instance.viewResized()),
      switchTo: (address) => this.switchRun(address),
      shown: (which) => this.emit(EVENTS.streamShown, which),
    });
    this.view = createView({ resized: () => this.streams.viewChanged(this.view.large()) });
    this.pendingShots = [];
    this.shotsAwaitingPicture = [];  // screenshots the core is making the whole picture for
    this.picturesThisRun = 0;
    this.audio = null;  // the audio output the core opened for this player
    this.instance = createInstance({
      decodePath: () => this.decodePath,
      view: this.view,
      shotPending: () => this.pendingShots.length > 0,
      isStarted: () => this.started,
      emit: (event, ...args) => this.emit(event, ...args),
      picturePresented: (pts) => this.picturePresented(pts),
      dataArrived: () => this.dataArrived(),
      audioOpened: (output) => { this.audio = output; },
      wholePicture: (image) => this.wholePictureArrived(image),
    }) || RELEASED;
    this.address = '';
    followStatus(this);
    this.reconnect = followReconnect({
      isStarted: () => this.started,
      endRun: () => this.endRun(),
      restart: () => this.startRun(this.streams.address),
    }, this);
  }

  // Whether a dropped or refused live connection is opened again (on unless a page turns it off).
  setReconnect(on) { this.reconnect.setEnabled(on); }
  // A try to open the connection again is waiting.
  get reconnecting() { return this.reconnect.pending; }

  // The core module, for checks and benchmarks that look inside.
  get core() { return coreModule(); }

  useMSE() { this.decodePath = 'MSE'; }
  useWCS() { this.decodePath = 'WCS'; }
  // Decodes video in a worker of this player's own (LumoPlayerWorker.min.js
  // beside the player script); asked before the first start.
  useWorker() { this.instance.useWorker(); }

  setKeepScreenOn() {
    this.keepScreenOn = true;
    this.holdWakeLock();
  }

  setView(id) {
    this.view.bind(id);
    this.instance.setView(this.view.id);
  }

  setScaleMode(mode) {
    const scaleMode = number(mode) | 0;
    this.instance.setScaleMode(scaleMode);
    this.view.setScaleMode(scaleMode);  // an element of the web view's decoders fits its picture the same way
  }
  setBufferTime(ms) { this.instance.setBufferTime(number(ms) | 0); }
  setTimeout(seconds) { this.timeoutSeconds = number(seconds); }
  setCryptoKey(key) { this.instance.setCryptoKey(key == null ? '' : String(key)); }

  start(address) { this.startStreams(address, ''); }

  // Plays a camera's two streams in one view: `light` (its sub-stream) while
  // the view is small, `full` (its main stream) while it is large, that is in
  // full screen or covering at least half the window. A switch opens the
  // other stream; the last picture stays until its first (key) picture is
  // shown, and `streamShown` ('light' or 'full') says which one is on the
  // view. Ignored while started, as `start`.
  startStreams(light, full) {
    if (this.started) return;
    this.reconnect.reset();
    this.startRun(this.streams.set(light, full, this.view.large()));
  }

  // 'light' or 'full': the stream of startStreams on the view ('' otherwise).
  get shownStream() { return this.streams.shown; }

  startRun(address) {
    if (this.started) return;
    const url = address == null ? '' : String(address);
    this.address = url;
    // A new run decides its decoding path afresh: the core's canvas is back
    // in place before the core opens its view on it.
    this.view.restore();
    if (this.instance.start(url) !== 0) return;
    this.started = true;
    this.picturesThisRun = 0;
    // start() usually runs in a click handler: the moment a web view lets audio begin.
    this.instance.audioResume();
    this.lastData = performance.now();
    if (url.trim() && this.timeoutSeconds > 0) {
      this.timeoutTimer = setInterval(() => this.checkTimeout(), 250);
    }
    this.holdWakeLock();
  }

  stop() {
    this.reconnect.reset();
    this.endRun();
  }

  // Ends the current run; a try the reconnect rule has planned stays planned.
  endRun() {
    if (!this.started) return;
    this.closeRun();
    this.releaseWakeLock();
    this.showEnded();
    this.streams.runEnded();
    this.emit(EVENTS.stop);
  }

  closeRun() {
    clearInterval(this.timeoutTimer);
    this.timeoutTimer = 0;
    this.instance.stop();
    this.started = false;
  }

  // Plays `address` in place of the run's stream, as one playback: the last
  // picture stays on the view as it is (the core's stop leaves the canvas
  // alone, and its start draws nothing before the new stream's first
  // picture); whatever the ended run still had under way is dropped by the
  // core. False when no run was on.
  switchRun(address) {
    if (!this.started) return false;
    this.closeRun();
    this.startRun(address);
    return this.started;
  }

  // Nothing pretends to play after a run: the stats say nothing, the last
  // picture is dimmed, and a run that showed none leaves the view empty
  // rather than showing the run before it.
  showEnded() {
    this.emit(EVENTS.stats, { ...NO_STATS });
    if (this.picturesThisRun === 0 && this.view.id) {
      this.view.restore();  // the core's canvas, in place of a web view decoder's element
      this.instance.clearView();
    }
    this.view.dim(true);
  }

  // Ends the player for good: its run, its core instance and its video worker.
  // A page that shows players for a while (a camera wall) calls it when one goes.
  destroy() {
    if (this.instance === RELEASED) return;
    this.stop();
    this.view.destroy();
    this.instance.release();
    this.instance = RELEASED;
  }

  // Records the stream, as it arrives, into an MP4 file that is saved under
  // `name` when recording stops; it begins at the next video key frame.
  startRecord(name = 'record.mp4') { return this.instance.startRecord(String(name)); }
  stopRecord() { return this.instance.stopRecord(); }

  clearView() { return this.instance.clearView(); }
  setVolume(volume) { this.instance.setVolume(number(volume)); }
  audioResume() { return this.instance.audioResume(); }

  setScaleLevel(x, y, level) { this.instance.setScaleLevel(number(x), number(y), number(level)); }
  setCanvasScaleLevel(x, y, level) { this.instance.setCanvasScaleLevel(number(x), number(y), number(level)); }

  fullscreen() { this.view.fullscreen(); }

  // Saves the picture now shown. A WebGL canvas keeps its pixels only until the
  // frame is composited, so the copy is taken right after the next picture is
  // drawn; when none comes within half a second (stopped, or no stream), at once.
  screenshot(name = 'screenshot.jpeg', type = 'jpeg', quality = 0.8) {
    const request = { name: String(name), type: type === 'png' ? 'image/png' : 'image/jpeg', quality: number(quality) };
    this.pendingShots.push(request);
    setTimeout(() => {
      const waiting = this.pendingShots.indexOf(request);
      if (waiting >= 0) this.saveShot(this.pendingShots.splice(waiting, 1)[0]);
    }, this.started ? 500 : 0);
  }

  saveShot(request) {
    // Pictures the core draws on a 2D canvas are drawn at the box's size: the
    // core makes the whole picture (at once, or when the video worker answers).
    if (this.view.showsCanvas) {
      this.shotsAwaitingPicture.push(request);
      if (this.instance.takeWholePicture() === 1) return;
      this.shotsAwaitingPicture.pop();
    }
    // Otherwise what the view shows: a WebGL canvas, a web view decoder's
    // whole picture, or its media element's.
    this.writeShot(this.view.shotSource(), request);
  }

  // The core's whole picture for the screenshots waiting, or null when it had
  // none after all (the canvas is saved as it is).
  wholePictureArrived(image) {
    const requests = this.shotsAwaitingPicture.splice(0);
    if (!requests.length) return;
    let canvas = this.view.shown();
    if (image) {
      canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      canvas.getContext('2d').putImageData(image, 0, 0);
    }
    for (const request of requests) this.writeShot(canvas, request);
  }

  writeShot(canvas, { name, type, quality }) {
    if (!canvas || !canvas.toBlob) return;
    canvas.toBlob((blob) => {
      if (!blob) return;
      saveBlob(name, blob);
      this.emit(EVENTS.screenshot, blob);
    }, type, quality);
  }

  // Called by the core's host for each picture drawn.
  picturePresented(pts) {
    if (!this.started) return;  // a media element may still report its time after Stop
    this.picturesThisRun++;
    this.streams.pictureShown();
    this.view.dim(false);  // per picture: after a fallback the core's canvas comes back dimmed
    while (this.pendingShots.length) this.saveShot(this.pendingShots.shift());
    this.emit(EVENTS.picture, pts);
  }

  dataArrived() {
    this.lastData = performance.now();
  }

  checkTimeout() {
    if (!this.started || performance.now() - this.lastData <= this.timeoutSeconds * 1000) return;
    this.lastData = performance.now();  // once per silent period
    this.emit(EVENTS.timeout);
  }

  // The request is answered later: a Stop (or another request) may come
  // meanwhile, and a lock granted to a run that has ended is let go at once.
  async holdWakeLock() {
    if (!this.keepScreenOn || !this.started || this.wakeLock || this.wakeLockAsked || !navigator.wakeLock) return;
    this.wakeLockAsked = true;
    let lock = null;
    try {
      lock = await navigator.wakeLock.request('screen');
    } catch {
      lock = null;  // not allowed now (hidden page); tried again on the next start
    }
    this.wakeLockAsked = false;
    if (!lock) return;
    if (!this.started || !this.keepScreenOn) {
      lock.release().catch(() => {});
      return;
    }
    this.wakeLock = lock;
    lock.addEventListener('release', () => { if (this.wakeLock === lock) this.wakeLock = null; });
  }

  releaseWakeLock() {
    if (this.wakeLock) this.wakeLock.release().catch(() => {});
    this.wakeLock = null;
  }
}
