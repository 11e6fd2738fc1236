// Many players on one page in headless Chromium: page-thread decoding against
// worker decoding, with mpegts.js (the web view's own decoder through MSE) as
// the peer on the H.264 stream. Per case it prints the pictures each player
// showed per second, the browser's CPU by process (renderer, GPU, other, in %
// of one core) and the share of time the page's main thread was busy.
//   node bench/multiview/run.mjs [--seconds 8] [--rounds 1] [--out file]
//     [--compare FOLDER]  also measures another build's bundle files (its web/dist),
//                         case by case in the same run, as "page@other" and "worker@other"
//     [--streams TEXT]    only the streams whose file name holds TEXT
//     [--webgl]           also each of our decoders drawing with WebGL whatever the page
//                         would choose ("page/webgl", "worker/webgl"), in the same run
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { startCpuMeter } from '../lib/browser_cpu.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 8));
const COMPARE = option('compare', '');
const ONLY = option('streams', '');
const ROUNDS = Number(option('rounds', 1));
const WEBGL = process.argv.includes('--webgl');
const WARM_MS = 4000;

// A wall of nine camera sub-streams comes over WebSocket: the browser would
// hold a seventh HTTP/1.1 connection to one server back.
const ALL_STREAMS = [
  { name: '720p30 H.264', file: 'bench_720p30_h264.flv', target: 29, decoders: ['page', 'worker', 'mpegts'], counts: [1, 2, 4] },
  { name: '1080p25 HEVC', file: 'bench_1080p_hevc.flv', target: 24, decoders: ['page', 'worker'], counts: [1, 2, 4] },
  { name: '360p25 H.264', file: 'bench_360p25_h264.flv', target: 24, decoders: ['page', 'worker'], counts: [9], ws: true },
];
const variants = (d) => [d, ...(WEBGL ? [`${d}/webgl`] : []), ...(COMPARE ? [`${d}@other`] : [])];
const STREAMS = ALL_STREAMS.filter((s) => s.file.includes(ONLY))
  .map((s) => ({ ...s, decoders: s.decoders.flatMap((d) => (d === 'mpegts' ? [d] : variants(d))) }));
const chosen = new Set();  // how the pages said pictures are drawn

async function measure(browser, origins, streamUrl, label, n) {
  const [drawn, build] = label.split('@');
  const [decoder, pictures = 'auto'] = drawn.split('/');
  const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
  page.on('console', (message) => {
    const line = message.text();
    if (line.startsWith('LumoPlayer: pictures are drawn')) chosen.add(`${drawn}: ${line.slice(12)}`);
  });
  await page.goto(`${build ? origins.other : origins.ours}/page.html?n=${n}&decoder=${decoder}&pictures=${pictures}` +
    `&stream=${encodeURIComponent(streamUrl)}`);
  await sleep(WARM_MS);
  const shown0 = await page.evaluate(() => window.shown.slice());
  const stop = await startCpuMeter(page);
  await sleep(SECONDS * 1000);
  const shown1 = await page.evaluate(() => window.shown.slice());
  const { cpu, busy, wall } = await stop();
  await page.close();
  return {
    fps: shown1.map((s, i) => Math.round((10 * (s - shown0[i])) / wall) / 10),
    cpu: Object.fromEntries(Object.entries(cpu).map(([k, v]) => [k, Math.round(v)])),
    busy: Math.round(busy),
  };
}

const streams = await startServer({});
const server = await serveFolders({ '/dist/': 'web/dist', '/mpegts/': 'node_modules/mpegts.js/dist', '/': 'bench/multiview' });
const other = COMPARE ? await serveFolders({ '/dist/': COMPARE, '/mpegts/': 'node_modules/mpegts.js/dist', '/': 'bench/multiview' }) : null;
const origins = { ours: server.origin, other: other?.origin };
const browser = await launchBrowser();
if (COMPARE) say(`"@other": the bundle files in ${COMPARE}, measured in the same run`);
say(`multiview: headless Chromium, ${SECONDS} s per case after ${WARM_MS / 1000} s warm-up, best of ${ROUNDS} round(s); ` +
  'CPU in % of one core (2 cores = 200 %)');
say('stream        decoder  N  pictures/s per player        renderer  gpu  other  main thread busy');
const results = {};
for (let round = 0; round < ROUNDS; round++) {
  for (const stream of STREAMS) {
    for (const n of stream.counts) {
      for (const decoder of stream.decoders) {
        const key = `${stream.name}|${decoder}|${n}`;
        const base = stream.ws ? streams.ws : streams.http;
        const result = await measure(browser, origins, `${base}/live/${stream.file}?loop=1`, decoder, n);
        const best = results[key];
        if (!best || Math.min(...result.fps) > Math.min(...best.fps)) results[key] = result;
      }
    }
  }
}
for (const stream of STREAMS) {
  for (const n of stream.counts) {
    for (const decoder of stream.decoders) {
      const { fps, cpu, busy } = results[`${stream.name}|${decoder}|${n}`];
      say(`${stream.name.padEnd(13)} ${decoder.padEnd(12)} ${n}  ${fps.join(' ').padEnd(27)} ${String(cpu.renderer).padStart(8)}` +
        `  ${String(cpu.gpu).padStart(3)}  ${String(cpu.other).padStart(5)}  ${busy} %`);
    }
  }
}
for (const line of chosen) say(line);
// The largest N at which every player keeps the stream's rate, per decoder.
for (const stream of STREAMS) {
  const largest = Object.fromEntries(stream.decoders.map((decoder) => [decoder,
    Math.max(0, ...stream.counts.filter((n) => Math.min(...results[`${stream.name}|${decoder}|${n}`].fps) >= stream.target))]));
  const ratio = largest.page ? (largest.worker / largest.page).toFixed(2) : (largest.worker ? 'inf' : '0');
  say(`${stream.name}: largest N with every player at ${stream.target} fps or more: ` +
    `${Object.entries(largest).map(([d, v]) => `${d} ${v}`).join(', ')}; worker/page ${ratio}`);
}
saveReport();
await browser.close();
server.close();
other?.close();
streams.close();
process.exit(0);
