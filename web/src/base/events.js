// The player's events, by name: modules emit and listen through this table,
// the pages register their handlers on the player with `on` and these names.
export const EVENTS = Object.freeze({
  start: 'start',            // a run began
  stop: 'stop',              // the run ended (stop, or the page stopped it)
  error: 'error',            // (message, error): why the stream cannot go on; error is typed (errors.js)
  warning: 'warning',        // (message, error): something is wrong, playback goes on
  timeout: 'timeout',        // no data for the time-out period
  stats: 'stats',            // ({ buf, fps, abps, vbps, abuf, lastDts, skipped, threads }) every second
  videoInfo: 'videoInfo',    // (width, height, codec) on the first picture and size changes
  audioInfo: 'audioInfo',    // (sample rate, channels, codec)
  click: 'click',            // (x, y) on the view, in CSS pixels
  picture: 'picture',        // (pts) a picture was shown
  buffering: 'buffering',
  bufferFull: 'bufferFull',
  bufferEmpty: 'bufferEmpty',
  sei: 'sei',                // (bytes, pts) an SEI unit of the stream
  screenshot: 'screenshot',  // (blob) a screenshot was taken
  status: 'status',          // (text, kind) what the player is doing, for a status line
  reconnecting: 'reconnecting',  // (message, seconds) the connection failed; it is tried again in `seconds`
  streamShown: 'streamShown',    // ('light' | 'full') the first picture of the other of startStreams' two streams was shown
});

// A small event emitter: the player's modules talk through it.
export class Emitter {
  constructor() {
    this.handlers = new Map();
  }

  on(name, handler) {
    if (typeof handler !== 'function') return;
    if (!this.handlers.has(name)) this.handlers.set(name, []);
    this.handlers.get(name).push(handler);
  }

  // Removes a handler `on` registered (one registration of it); others stay.
  off(name, handler) {
    const list = this.handlers.get(name);
    const at = list ? list.indexOf(handler) : -1;
    if (at >= 0) list.splice(at, 1);
  }

  emit(name, ...args) {
    // A copy: a handler may remove itself, or another, while the event is raised.
    for (const handler of [...(this.handlers.get(name) || [])]) {
      try {
        handler(...args);
      } catch (error) {
        console.error(`LumoPlayer: a "${name}" handler failed`, error);
      }
    }
  }
}
