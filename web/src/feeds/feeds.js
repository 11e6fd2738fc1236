// Feeds of the web view's own decoders. The core hands over one configuration
// record and then each coded picture when it is due; these objects decode and
// show them: WebCodecs draws Annex-B pictures on a canvas of its own, MSE
// packages length-prefixed pictures as fragmented MP4 for a video element.
// Either element takes the place of the player's view canvas while in use.
// A feed sees only its host, a narrow object the core's host makes:
//   path        'WCS' or 'MSE', the decoder the player asked for
//   view        the player's view slot (view.js): the element takes the
//               canvas's place there, and fits its picture as the view says
//   shown(pts)  a picture was shown
//   shotPending()  whether a screenshot waits for the next picture
//   sized(width, height, codec)  the shown size changed (the player's videoInfo)
//   converter   where pictures go on a 2D canvas, the core's conversion of
//               WebCodecs pictures: draw(frame, context) -> a promise once
//               drawn, or null; release() when the feed closes
//   failed()    the decoder cannot decode this stream after all (once); the
//               core's host hands the run to the core's own decoder
import { initSegment, mediaSegment, concat } from './mp4.js';

const MAX_DECODE_QUEUE = 30;   // pictures waiting in the decoder before later ones are dropped
const LIVE_LAG_S = 0.5;        // the video element is moved to the live edge when further behind
const KEEP_BEHIND_S = 10;      // buffered media older than this is removed
const DEFAULT_DURATION_MS = 40;

const mimeOf = (codec) => `video/mp4; codecs="${codec}"`;
const codecName = (codec) => (/^(hvc1|hev1)/.test(codec) ? 'hevc' : 'h264');

// What the web view can decode, asked once at load (WebCodecs answers
// asynchronously, the core asks synchronously).
const support = { webcodecs: { h264: false, h265: false } };

export async function probeSupport() {
  if (typeof VideoDecoder !== 'function') return;
  const ask = (codec) => VideoDecoder.isConfigSupported({ codec, codedWidth: 1920, codedHeight: 1080 })
    .then((answer) => answer.supported, () => false);
  [support.webcodecs.h264, support.webcodecs.h265] =
    await Promise.all([ask('avc1.64002A'), ask('hvc1.1.6.L123.B0')]);
}

export function canDecode(path, hevc) {
  if (path === 'WCS') return hevc ? support.webcodecs.h265 : support.webcodecs.h264;
  if (path === 'MSE' && typeof MediaSource === 'function') {
    return MediaSource.isTypeSupported(mimeOf(hevc ? 'hvc1.1.6.L123.B0' : 'avc1.64002A'));
  }
  return false;
}

// Tells the host when the shown size changes, as the core does for its own
// pictures. A media element may report a size of 0 before its first picture.
export function announceSize(feed, width, height) {
  if (!width || !height || (width === feed.width && height === feed.height)) return;
  feed.width = width;
  feed.height = height;
  feed.host.sized(width, height, feed.codecName);
}

// Reports, once, that the web view cannot decode this stream after all.
function fail(feed, reason) {
  if (feed.failed || feed.closed) return;
  feed.failed = true;
  console.warn(`LumoPlayer: ${reason}`);
  feed.host.failed();
}

// The size at which a picture of `width` x `height` is drawn on `canvas`: at
// most the picture's own, at least what the canvas's box shows in device
// pixels in whichever direction the box is the larger share of the picture
// (so that a picture cut to fill the box keeps its sharpness).
function shownSize(canvas, width, height) {
  const ratio = window.devicePixelRatio || 1;
  const boxWidth = canvas.clientWidth * ratio;
  const boxHeight = canvas.clientHeight * ratio;
  if (!boxWidth || !boxHeight) return [width, height];
  const scale = Math.min(1, Math.max(boxWidth / width, boxHeight / height));
  return [Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale))];
}

// A canvas holding the whole picture of `frame`, for a screenshot.
function wholePicture(frame, width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').drawImage(frame, 0, 0, width, height);
  return canvas;
}

class WebCodecsFeed {
  constructor(host) {
    this.host = host;
    this.decoder = null;
    this.waitForKey = true;
    this.failed = false;
    this.closed = false;
  }

  configure(width, height, codec) {
    this.codecName = codecName(codec);
    this.canvas = document.createElement('canvas');
    this.context = this.canvas.getContext('2d');
    this.host.view.replaceWith(this.canvas);
    this.decoder = new VideoDecoder({
      output: (frame) => this.show(frame),
      error: (error) => fail(this, `WebCodecs decoder: ${error.message}`),
    });
    try {
      this.decoder.configure({ codec, codedWidth: width, codedHeight: height, optimizeForLatency: true });
    } catch (error) {
      fail(this, `WebCodecs cannot decode ${codec}: ${error.message}`);
    }
  }

  // Both feeds take packet(bytes, pts, dts, key): what the core hands over.
  packet(bytes, pts, dts, key) {
    if (!this.decoder || this.decoder.state !== 'configured') return;
    // A decoder falling behind skips to the next key picture rather than lag.
    if (this.decoder.decodeQueueSize > MAX_DECODE_QUEUE) this.waitForKey = true;
    if (this.waitForKey && !key) return;
    this.waitForKey = false;
    try {
      this.decoder.decode(new EncodedVideoChunk({ type: key ? 'key' : 'delta', timestamp: pts * 1000, data: bytes }));
    } catch (error) {
      console.warn('LumoPlayer: WebCodecs decode:', error.message);
      this.waitForKey = true;
    }
  }

  show(frame) {
    const width = frame.displayWidth;
    const height = frame.displayHeight;
    // Drawing a picture on the canvas converts it pixel by pixel (on the CPU
    // where the web view has no GPU): the canvas holds no more pixels than its
    // box shows, the picture's shape kept; a screenshot asked for meanwhile
    // gets the whole picture.
    const [drawWidth, drawHeight] = shownSize(this.canvas, width, height);
    if (this.canvas.width !== drawWidth || this.canvas.height !== drawHeight) {
      this.canvas.width = drawWidth;
      this.canvas.height = drawHeight;
    }
    if (this.host.shotPending()) this.host.view.keepWholePicture(wholePicture(frame, width, height));
    const pts = frame.timestamp / 1000;
    const shown = () => {
      frame.close();
      if (this.closed) return;
      announceSize(this, width, height);
      this.host.shown(pts);
    };
    // Where pictures go on a 2D canvas the core converts them (in order).
    const converting = this.host.converter?.draw(frame, this.context);
    if (converting) {
      converting.then(shown);
      return;
    }
    this.context.drawImage(frame, 0, 0, drawWidth, drawHeight);
    shown();
  }

  close() {
    this.closed = true;  // a closed feed speaks no more for the run
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
    this.host.converter?.release();
  }
}

class MseFeed {
  constructor(host) {
    this.host = host;
    this.failed = false;
    this.closed = false;
    this.pending = [];
    this.buffer = null;
    this.sequence = 0;
    this.lastDts = NaN;
    this.firstDts = NaN;
    this.duration = DEFAULT_DURATION_MS;
  }

  configure(width, height, codec, record) {
    this.codecName = codecName(codec);
    this.video = document.createElement('video');
    this.video.muted = true;  // the core plays the sound
    this.video.playsInline = true;
    this.video.autoplay = true;
    this.host.view.replaceWith(this.video);
    this.video.addEventListener('resize', () => announceSize(this, this.video.videoWidth, this.video.videoHeight));
    this.video.addEventListener('timeupdate', () => this.host.shown(this.video.currentTime * 1000));
    this.video.addEventListener('error', () => {
      if (this.buffer) fail(this, `the media element cannot play the stream: ${this.video.error && this.video.error.message}`);
    });
    this.source = new MediaSource();
    this.video.src = URL.createObjectURL(this.source);
    this.source.addEventListener('sourceopen', () => {
      URL.revokeObjectURL(this.video.src);
      try {
        this.buffer = this.source.addSourceBuffer(mimeOf(codec));
      } catch (error) {
        fail(this, `the media element cannot play ${codec}: ${error.message}`);
        return;
      }
      this.buffer.addEventListener('updateend', () => this.settle());
      this.pending.unshift(initSegment({ codec, width, height, record }));
      this.append();
    }, { once: true });
  }

  packet(bytes, pts, dts, key) {
    // The fragment's duration is unknown until the next picture: the last step is used.
    if (!Number.isNaN(this.lastDts) && dts > this.lastDts) this.duration = dts - this.lastDts;
    this.lastDts = dts;
    // Media time starts at the first picture, so the element plays from 0
    // without a seek while its pipeline is still starting.
    if (Number.isNaN(this.firstDts)) this.firstDts = dts;
    this.pending.push(mediaSegment({ sequence: ++this.sequence, dts: dts - this.firstDts,
      pts: Math.max(0, pts - this.firstDts), duration: this.duration, key, data: bytes }));
    this.append();
  }

  append() {
    if (!this.buffer || this.buffer.updating || !this.pending.length) return;
    const data = concat(this.pending);
    this.pending = [];
    try {
      this.buffer.appendBuffer(data);
    } catch (error) {
      console.warn('LumoPlayer: media element append:', error.message);
    }
  }

  // After each append: stay at the live edge, drop old media, send what waits.
  settle() {
    const { video, buffer } = this;
    const ranges = buffer.buffered;
    if (ranges.length) {
      const start = ranges.start(0);
      const end = ranges.end(ranges.length - 1);
      if (video.currentTime < start || end - video.currentTime > LIVE_LAG_S) video.currentTime = Math.max(start, end - 0.1);
      if (video.paused) video.play().catch(() => {});
      if (video.currentTime - start > KEEP_BEHIND_S * 2) {
        buffer.remove(start, video.currentTime - KEEP_BEHIND_S);
        return;
      }
    }
    this.append();
  }

  // Detaches the MediaSource, so that the element lets go of its media
  // pipeline and buffers; a still of the last picture takes the element's
  // place (the picture stays after Stop) unless the view has moved on.
  close() {
    this.closed = true;
    this.pending = [];
    this.buffer = null;
    const { video } = this;
    if (!video) return;
    if (video.isConnected) {
      const still = stillOf(video);
      if (still) this.host.view.replaceWith(still);
    }
    video.removeAttribute('src');
    video.load();  // with no source: the MediaSource closes and the element is emptied
    this.source = null;
    this.video = null;
  }
}

// A canvas holding the picture a video element shows, or null when it has none.
function stillOf(video) {
  if (video.readyState < 2 || !video.videoWidth || !video.videoHeight) return null;
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  try {
    canvas.getContext('2d').drawImage(video, 0, 0);
  } catch {
    return null;
  }
  return canvas;
}

export function createFeed(host) {
  if (host.path === 'WCS' && typeof VideoDecoder === 'function') return new WebCodecsFeed(host);
  if (host.path === 'MSE' && typeof MediaSource === 'function') return new MseFeed(host);
  return null;
}
