// What one stream costs on the main page in headless Chromium, per decoding
// path (WASM: our core decodes and draws the way the page chooses, a 2D canvas
// here where WebGL is software; WASM/webgl: drawn with WebGL all the same, as
// before that choice; WCS: WebCodecs; MSE: the web view's media element),
// against mpegts.js (MSE) on the H.264 stream:
// whole-browser CPU split by process, the main thread's busy share and the
// pictures shown per second. Rounds are interleaved (the machine's speed
// drifts) and each case keeps its median by whole-browser CPU.
// --only NAME keeps the streams whose name holds NAME (say 720p).
//   node bench/cpu/run.mjs [--seconds 10] [--rounds 3] [--only NAME] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { medianByCpu, pct, startCpuMeter } from '../lib/browser_cpu.mjs';
import { DECODE, openMainPage, play, startBundleServer } from '../lib/main_page.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 10));
const ROUNDS = Number(option('rounds', 3));
const WARM_MS = 4000;

const ALL_STREAMS = [
  { name: '720p30 H.264', file: 'bench_720p30_h264.flv', paths: ['WASM', 'WASM/webgl', 'WCS', 'MSE', 'mpegts'] },
  { name: '1080p25 HEVC', file: 'bench_1080p_hevc.flv', paths: ['WASM', 'WASM/webgl', 'WCS', 'MSE'] },
];
const STREAMS = ALL_STREAMS.filter((stream) => stream.name.includes(option('only', '')));

// Opens the case's page and starts playing; resolves to a function giving
// the pictures shown so far (`native`: the browser itself decodes on this path).
async function startCase(browser, origins, path, address, native) {
  if (path === 'mpegts') {
    const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
    await page.goto(`${origins.peer}/page.html?n=1&decoder=mpegts&stream=${encodeURIComponent(address)}`);
    // Drawing costs by the pixel without a GPU: the peer's picture is shown as
    // large as the main page shows ours.
    await page.addStyleTag({ content: `video { width: ${viewSize.width}px; height: ${viewSize.height}px; }` });
    return { page, shown: () => page.evaluate(() => window.shown[0]) };
  }
  const [decode, pictures = 'auto'] = path.split('/');
  const page = await openMainPage(browser, origins.main, { decode: DECODE[decode], pictures });

  await page.evaluate((countFrames) => {
    window.shown = 0;
    if (!countFrames) {
      player.on('picture', () => { window.shown++; });
      return;
    }
    // The media element tells the player its time a few times a second only:
    // its presented frames are counted instead.
    const watch = () => {
      const video = document.querySelector('video');
      if (!video) return setTimeout(watch, 50);
      const count = () => { window.shown++; video.requestVideoFrameCallback(count); };
      video.requestVideoFrameCallback(count);
    };
    watch();
  }, path === 'MSE' && native);
  await play(page, address);
  return { page, shown: () => page.evaluate(() => window.shown) };
}

// Whether this browser decodes the stream's codec itself on a path; where it
// does not, the core falls back to its own decoder.
const CODECS = { 'bench_720p30_h264.flv': 'avc1.640028', 'bench_1080p_hevc.flv': 'hvc1.1.6.L120.90' };
async function browserDecodes(browser, origins, path, file) {
  if (path.startsWith('WASM') || path === 'mpegts') return true;
  const page = await browser.newPage();
  await page.goto(`${origins.peer}/page.html?n=0&decoder=none`);
  const yes = await page.evaluate(async ([wcs, codec]) => (wcs
    ? typeof VideoDecoder === 'function' && (await VideoDecoder.isConfigSupported({ codec })).supported
    : typeof MediaSource === 'function' && MediaSource.isTypeSupported(`video/mp4; codecs="${codec}"`)), [path === 'WCS', CODECS[file]]);
  await page.close();
  return yes;
}

async function measure(browser, origins, path, address, native) {
  const { page, shown } = await startCase(browser, origins, path, address, native);
  await sleep(WARM_MS);
  const shown0 = await shown();
  const stop = await startCpuMeter(page);
  await sleep(SECONDS * 1000);
  const shown1 = await shown();
  const { cpu, busy, wall } = await stop();
  const drawn = page.said?.find((line) => line.startsWith('LumoPlayer: pictures are drawn'));
  if (drawn && !chosen.has(path)) chosen.set(path, drawn.slice(12));
  await page.close();
  return { fps: (shown1 - shown0) / wall, cpu, busy };
}

const streams = await startServer({});
const bundle = await startBundleServer();
const peer = await serveFolders({ '/dist/': 'web/dist', '/mpegts/': 'node_modules/mpegts.js/dist', '/': 'bench/multiview' });
const origins = { main: bundle.origin, peer: peer.origin };
const browser = await launchBrowser();

// The size of the main page's picture, at which the peer shows its own.
const viewSize = await (async () => {
  const page = await openMainPage(browser, origins.main);
  const { width, height } = await page.evaluate(() => document.getElementById('video1').getBoundingClientRect().toJSON());
  await page.close();
  return { width: Math.round(width), height: Math.round(height) };
})();
const chosen = new Map();  // path -> how its page said pictures are drawn
const native = {};
for (const stream of STREAMS) {
  for (const path of stream.paths) native[`${stream.name}|${path}`] = await browserDecodes(browser, origins, path, stream.file);
}
const runs = {};
for (let round = 0; round < ROUNDS; round++) {
  for (const stream of STREAMS) {
    for (const path of stream.paths) {
      const key = `${stream.name}|${path}`;
      (runs[key] ||= []).push(await measure(browser, origins, path, `${streams.http}/live/${stream.file}?loop=1`, native[key]));
    }
  }
}

say(`cpu: the main page in headless Chromium (WebGL in software), ${SECONDS} s per case after ${WARM_MS / 1000} s, ` +
  `median of ${ROUNDS} interleaved round(s); CPU in % of one core (2 cores = 200 %); ` +
  `every picture shown at ${viewSize.width} x ${viewSize.height} CSS pixels`);
say('stream        path       pictures/s  whole  renderer   gpu  other  main thread busy');
const results = {};
for (const stream of STREAMS) {
  for (const path of stream.paths) {
    const r = results[`${stream.name}|${path}`] = medianByCpu(runs[`${stream.name}|${path}`]);
    say(`${stream.name.padEnd(13)} ${path.padEnd(10)} ${r.fps.toFixed(1).padStart(10)}  ${pct(r.cpu.total)}  ` +
      `${pct(r.cpu.renderer).padStart(8)}  ${pct(r.cpu.gpu)}  ${pct(r.cpu.other)}  ${pct(r.busy)} %` +
      `${native[`${stream.name}|${path}`] ? '' : '  (not decoded by this browser: the core decodes)'}`);
  }
}
for (const [path, line] of chosen) say(`${path}: ${line}`);
const theirs = results['720p30 H.264|mpegts'];
for (const path of ['WASM', 'WASM/webgl']) {
  const ours = results[`720p30 H.264|${path}`];
  say(`720p30 H.264, ${path} / mpegts.js: whole browser ${(ours.cpu.total / theirs.cpu.total).toFixed(2)} (aim 1.2 or less), ` +
    `renderer ${(ours.cpu.renderer / theirs.cpu.renderer).toFixed(2)}`);
}

saveReport();
await browser.close();
peer.close();
bundle.close();
streams.close();
process.exit(0);
