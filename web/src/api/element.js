// The `lm-player` element: one player in a canvas of its own that behaves
// towards a media control bar as a media element does. Attributes configure
// it (src, scaleMode, bufferTime, cryptoKey, streamType, stats,
// workletAudioEngine, useWorker, muted, autoplay; fullSrc, a camera's main
// stream, makes src its light sub-stream, shown while the element is small:
// the player's startStreams); play() starts the stream at its live edge and
// pause() stops it, keeping the last picture.
import { EVENTS } from '../base/events.js';
import { LumoPlayer } from './player.js';

const STREAM_TYPES = ['live', 'on-demand'];
const TIME_UPDATE_MS = 250;
const HAVE_NOTHING = 0;
const HAVE_ENOUGH_DATA = 4;
let nextCanvas = 1;

// A TimeRanges stand-in with at most one range.
function timeRanges(start, end) {
  const ranges = end > start ? [[start, end]] : [];
  return {
    length: ranges.length,
    start: (i) => ranges[i][0],
    end: (i) => ranges[i][1],
  };
}

const SHADOW = `
  <style>
    :host { display: block; position: relative; width: 100%; aspect-ratio: 16 / 9; background: #000; overflow: hidden; }
    ::slotted(canvas) { display: block; width: 100%; height: 100%; }
    .stats { position: absolute; left: 6px; top: 4px; font: 12px monospace; color: #fff;
             text-shadow: 0 0 2px #000; pointer-events: none; white-space: pre; }
    .stats[hidden] { display: none; }
    .status { position: absolute; left: 6px; bottom: 6px; max-width: 90%; padding: 2px 8px; font: 13px sans-serif;
              color: #fff; background: rgba(0, 0, 0, 0.6); border-radius: 3px; pointer-events: none; }
    .status:empty { display: none; }
    .status.warning { background: rgba(160, 100, 0, 0.85); }
    .status.error { background: rgba(176, 0, 32, 0.85); }
  </style>
  <slot></slot>
  <div class="stats" hidden></div>
  <div class="status" role="status"></div>`;

export class LmPlayerElement extends HTMLElement {
  static get observedAttributes() {
    return ['src', 'fullsrc', 'scalemode', 'buffertime', 'streamtype', 'stats'];
  }

  constructor() {
    super();
    this.attachShadow({ mode: 'open' }).innerHTML = SHADOW;
    this.statsLine = this.shadowRoot.querySelector('.stats');
    this.statusLine = this.shadowRoot.querySelector('.status');
    this.canvas = document.createElement('canvas');
    this.canvas.id = `lm-player-canvas-${nextCanvas++}`;
    this.player = null;
    this.loading = false;
    this.playRequested = false;
    this.isPaused = true;
    this.volumeLevel = 1;
    this.isMuted = false;
    this.mutedSet = false;
    this.firstPts = NaN;
    this.lastPts = NaN;
    this.bufferedMs = 0;
    this.state = HAVE_NOTHING;
    this.lastTimeUpdate = 0;
    this.pictureCount = 0;
  }

  connectedCallback() {
    if (!this.canvas.isConnected) this.appendChild(this.canvas);
    if (!this.mutedSet) this.isMuted = this.hasAttribute('muted');
    this.statsLine.hidden = !this.hasAttribute('stats');
    if (this.player || this.loading) {
      if (this.player && this.hasAttribute('autoplay')) this.play();
      return;
    }
    this.loading = true;
    if (this.hasAttribute('workletaudioengine')) LumoPlayer.workletAudioEngine(true);
    LumoPlayer.load(() => this.ready()).catch((error) => this.loadFailed(error));
  }

  // The core could not be loaded: said on the status line and as the typed
  // error, and the element leaves its loading state (a later connect tries again).
  loadFailed(error) {
    this.loading = false;
    this.statusLine.textContent = error.message;
    this.statusLine.className = 'status error';
    const { type, detail, message, fatal } = error;
    this.dispatchEvent(new CustomEvent('error', { detail: Object.freeze({ type, detail, message, fatal }) }));
  }

  disconnectedCallback() {
    if (!this.isPaused) this.pause();
    // Taken out of the page, not just moved within it (which connects it
    // again at once): its player, audio output and core instance go with it.
    queueMicrotask(() => { if (!this.isConnected) this.release(); });
  }

  release() {
    this.playRequested = false;
    if (!this.player) return;
    this.player.destroy();
    this.player = null;
    this.state = HAVE_NOTHING;
  }

  attributeChangedCallback(name, before, after) {
    if (name === 'stats') this.statsLine.hidden = after === null;
    if (name === 'streamtype' && before !== after) this.fire('streamtypechange');
    if (!this.player) return;
    if (name === 'scalemode') this.player.setScaleMode(after);
    if (name === 'buffertime') this.player.setBufferTime(after);
    if ((name === 'src' || name === 'fullsrc') && before !== after && !this.isPaused) this.restart();
  }

  ready() {
    this.loading = false;
    if (!this.isConnected) return;  // taken out while the core loaded
    const player = new LumoPlayer();
    this.player = player;
    if (this.hasAttribute('useworker')) player.useWorker();
    player.setKeepScreenOn();
    player.setView(this.canvas.id);
    player.setScaleMode(this.getAttribute('scalemode') || 0);
    if (this.hasAttribute('buffertime')) player.setBufferTime(this.getAttribute('buffertime'));
    this.applyVolume();

    player.on(EVENTS.videoInfo, () => {
      if (this.state === HAVE_NOTHING) {
        this.state = HAVE_ENOUGH_DATA;
        this.fire('loadedmetadata');
        this.fire('durationchange');
        this.fire('playing');
      }
    });
    player.on(EVENTS.picture, (pts) => this.pictureShown(pts));
    player.on(EVENTS.stats, (stats) => {
      this.bufferedMs = stats.buf;
      const stream = player.shownStream ? `  ${player.shownStream.toUpperCase()}` : '';
      this.statsLine.textContent =
        `BUFFER ${stats.buf}  FPS ${stats.fps}  ABPS ${stats.abps}  VBPS ${stats.vbps}  ABUF ${stats.abuf}${stream}`;
      this.fire('progress');
    });
    player.on(EVENTS.streamShown, (which) => {
      this.firstPts = NaN;  // the other stream has a time line of its own
      this.dispatchEvent(new CustomEvent('streamshown', { detail: which }));
    });
    player.on(EVENTS.status, (text, kind) => {
      this.statusLine.textContent = text;
      this.statusLine.className = `status ${kind}`;
    });
    player.on(EVENTS.buffering, () => this.fire('waiting'));
    player.on(EVENTS.timeout, () => this.restart());
    player.on(EVENTS.error, (message, error) => {
      console.log('lm-player error', message);
      if (!player.reconnecting) this.pause();  // a dropped connection is tried again instead
      this.dispatchEvent(new CustomEvent('error', { detail: error }));  // the typed error (errors.js)
    });
    player.on(EVENTS.click, () => player.audioResume());

    if (this.playRequested || this.hasAttribute('autoplay')) this.play();
  }

  // --- the media element interface the control bar uses ---

  get src() { return this.getAttribute('src') || ''; }
  set src(value) { this.setAttribute('src', String(value)); }
  // A camera's main stream, shown while the element is large; '' for none.
  get fullSrc() { return this.getAttribute('fullsrc') || ''; }
  set fullSrc(value) {
    if (value) this.setAttribute('fullsrc', String(value));
    else this.removeAttribute('fullsrc');
  }
  // 'light' or 'full' while it plays both; '' otherwise.
  get shownStream() { return this.player ? this.player.shownStream : ''; }

  get paused() { return this.isPaused; }
  get ended() { return false; }
  get playbackRate() { return 1; }
  set playbackRate(_) {}
  get readyState() { return this.state; }
  // Pictures shown since the stream was last started.
  get picturesShown() { return this.pictureCount; }

  get streamType() {
    const type = (this.getAttribute('streamtype') || '').toLowerCase();
    return STREAM_TYPES.includes(type) ? type : 'live';
  }

  get duration() { return Infinity; }

  // Seconds of the stream's own timeline: the last shown picture's timestamp.
  get currentTime() { return Number.isNaN(this.lastPts) ? 0 : this.lastPts / 1000; }
  // A live stream is always played at its live edge: seeking there is a no-op.
  set currentTime(_) {
    if (!this.isPaused) this.fire('seeked');
  }

  get seekable() {
    if (Number.isNaN(this.firstPts)) return timeRanges(0, 0);
    return timeRanges(this.firstPts / 1000, this.lastPts / 1000);
  }

  get buffered() {
    if (Number.isNaN(this.lastPts)) return timeRanges(0, 0);
    return timeRanges(this.firstPts / 1000, (this.lastPts + this.bufferedMs) / 1000);
  }

  get muted() { return this.isMuted; }
  set muted(value) {
    const muted = Boolean(value);
    this.mutedSet = true;
    if (muted === this.isMuted) return;
    this.isMuted = muted;
    // Unmuting is a click on the bar: the moment a web view lets audio begin.
    if (!muted && this.player) this.player.audioResume();
    this.applyVolume();
    this.fire('volumechange');
  }

  get volume() { return this.volumeLevel; }
  set volume(value) {
    const level = Number(value);  // the bar restores a saved volume as text
    if (!Number.isFinite(level)) return;
    this.volumeLevel = Math.min(1, Math.max(0, level));
    this.applyVolume();
    this.fire('volumechange');
  }

  play() {
    if (!this.player) {
      this.playRequested = true;
      return Promise.resolve();
    }
    if (this.isPaused) {
      this.isPaused = false;
      this.fire('play');
      this.begin();
    }
    return Promise.resolve();
  }

  pause() {
    this.playRequested = false;
    if (this.isPaused) return;
    this.isPaused = true;
    if (this.player) this.player.stop();
    this.fire('pause');
  }

  // --- inner workings ---

  begin() {
    this.pictureCount = 0;
    this.firstPts = NaN;
    this.lastPts = NaN;
    this.bufferedMs = 0;
    this.state = HAVE_NOTHING;
    this.fire('emptied');
    this.fire('loadstart');
    this.player.setCryptoKey(this.getAttribute('cryptokey') || '');
    this.player.startStreams(this.src, this.fullSrc);
  }

  restart() {
    this.player.stop();
    this.begin();
  }

  pictureShown(pts) {
    this.pictureCount++;
    if (Number.isNaN(this.firstPts)) this.firstPts = pts;
    this.lastPts = pts;
    const now = performance.now();
    if (now - this.lastTimeUpdate >= TIME_UPDATE_MS) {
      this.lastTimeUpdate = now;
      this.fire('timeupdate');
    }
  }

  applyVolume() {
    if (this.player) this.player.setVolume(this.isMuted ? 0 : this.volumeLevel);
  }

  fire(name) {
    this.dispatchEvent(new Event(name));
  }
}

export function defineElement() {
  if (typeof customElements !== 'undefined' && !customElements.get('lm-player')) {
    customElements.define('lm-player', LmPlayerElement);
  }
}
