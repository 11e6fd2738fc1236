// The wall soak: the wall page with nine tiles (720p30 H.264 with AAC and
// 1080p25 H.265, from one stream server: five over HTTP, the most one server
// gets before the web view's six connections are taken, and four over
// WebSocket), each decoding in its video worker, for `--minutes`. Once a
// minute it prints the browser's resident memory (all its processes), the
// page's JS heap, the core's memory (the page's core instance; the video
// workers' memory as the browser measures it), each tile's pictures a second
// and the latency (when the server sent a picture against when the page showed
// it). At the end, minute 5 against the last one: memory within 5 %, every
// tile at its rate, latency within 10 ms.
// Headless Chromium serves the page cross-origin isolated (the shell's
// bundle server); --window runs the real window under Xvfb instead, where the
// page can be read only through its log: resident memory and the rates.
//   node bench/wall-soak/run.mjs [--minutes 60] [--window [--shot FILE.png]] [--out FILE]
import { setTimeout as sleep } from 'node:timers/promises';
import { readFileSync } from 'node:fs';
import { launchBrowser, startBundleServer } from '../../tests/e2e/browser.mjs';
import { openWallPage, playInWallTiles, startApp, startXvfb, tilesPlaying, x } from '../../tests/e2e/xvfb.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { familyOf, residentMiB } from '../lib/processes.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const MINUTES = Number(option('minutes', 60));
const WINDOW = process.argv.includes('--window');
const COMPARED_MINUTE = 5;
const MEMORY_AIM = 0.05;
const LATENCY_AIM_MS = 10;
const H264 = { file: 'bench_720p30_h264.flv', fps: 30, label: '720p H.264' };
const HEVC = { file: 'bench_1080p_hevc.flv', fps: 25, label: '1080p H.265' };
const TILES = [
  { ...H264, via: 'http' }, { ...H264, via: 'http' }, { ...H264, via: 'http' }, { ...HEVC, via: 'http' }, { ...HEVC, via: 'http' },
  { ...H264, via: 'ws' }, { ...H264, via: 'ws' }, { ...H264, via: 'ws' }, { ...HEVC, via: 'ws' },
];

const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const n = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : '-');

// Each tile's connections' starts (epoch ms): a picture's send time is its
// timestamp after the latest start it can have come from.
const starts = TILES.map(() => []);
const streams = await startServer({ onStart: (at, query) => starts[Number(query.get('tile'))]?.push(at) });
const addresses = TILES.map((t, i) => `${t.via === 'ws' ? streams.ws : streams.http}/live/${t.file}?loop=1&tile=${i}`);

function latency(tile, shown, pts) {
  let best = Infinity;
  for (const zero of starts[tile]) {
    const late = shown - (zero + pts);
    if (late >= 0 && late < best) best = late;
  }
  return best === Infinity ? NaN : best;
}

// Headless Chromium: the wall page of the shell's bundle server, its tiles'
// pictures heard through each player's events.
async function headless() {
  const bundle = await startBundleServer();
  const browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 960 } });
  page.on('pageerror', (error) => say(`page error: ${error.message}`));
  page.on('crash', () => say('the page crashed'));
  browser.on('disconnected', () => say('the browser went away'));
  await page.goto(`${bundle.origin}/wall.html`);
  await page.evaluate((all) => localStorage.setItem('lumo-wall', JSON.stringify({ size: all.length, addresses: all })), addresses);
  await page.reload();
  const isolated = await page.evaluate(() => crossOriginIsolated);
  const cdp = await page.context().newCDPSession(page);
  // Listens to each tile's player (again when a tile made a new one).
  const listen = () => page.evaluate(() => {
    window.soak = window.soak || { pictures: [] };
    document.querySelectorAll('lm-player').forEach((m, i) => {
      window.soak.pictures[i] = window.soak.pictures[i] || [];
      if (!m.player || m.player.soakHeard) return;
      m.player.soakHeard = true;
      m.player.on('picture', (pts) => window.soak.pictures[i].push([Date.now(), pts]));
    });
  });
  await page.waitForFunction(() => [...document.querySelectorAll('lm-player')].every((m) => m.player), undefined, { timeout: 60000 });
  await listen();
  await page.waitForFunction(() => [...document.querySelectorAll('lm-player')].every((m) => m.picturesShown > 0), undefined, { timeout: 120000 });
  const chromium = () => familyOf(process.pid).filter((pid) => {
    try { return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('chrom'); } catch { return false; }
  });
  return {
    setup: `headless Chromium, the page cross-origin isolated: ${isolated}; ` +
      `${page.workers().filter((w) => w.url().endsWith('/LumoPlayerWorker.min.js')).length} video workers`,
    async minute() {
      await listen();
      const taken = await page.evaluate(() => {
        const out = window.soak.pictures;
        window.soak.pictures = out.map(() => []);
        return out;
      });
      // The console lines the attached debugger keeps (V8 holds up to 1000 for
      // it; a page nobody inspects holds none) are not the page's own.
      await cdp.send('Runtime.discardConsoleEntries');
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize;
      const memory = await page.evaluate(async () => {
        const core = document.querySelector('lm-player').player.core;
        const coreBytes = (core.heap ? core.heap() : core).HEAPU8.length;
        let workers = NaN;
        try {  // the browser's own measure (cross-origin isolated pages only), the video workers' share
          const measured = await Promise.race([performance.measureUserAgentSpecificMemory(),
            new Promise((resolve) => setTimeout(resolve, 30000, null))]);
          if (measured) {
            workers = measured.breakdown.filter((b) => b.attribution.some((a) => a.scope === 'DedicatedWorkerGlobalScope'))
              .reduce((sum, b) => sum + b.bytes, 0);
          }
        } catch { /* not offered */ }
        return { coreBytes, workers };
      });
      return {
        rss: residentMiB(chromium()),
        heap: heap / 1048576,
        core: memory.coreBytes / 1048576,
        workers: memory.workers / 1048576,
        rates: taken.map((pictures) => pictures.length / 60),
        latency: taken.map((pictures, tile) => median(pictures.map(([shown, pts]) => latency(tile, shown, pts)))),
      };
    },
    close: async () => { await browser.close(); bundle.close(); },
  };
}

// The real window under Xvfb (850 x 760): the wall chosen from the main page,
// nine tiles set with the header's list, each address typed into its tile.
async function windowed() {
  const xvfb = await startXvfb();
  const app = await startApp(xvfb.display);
  const key = (...keys) => x(xvfb.display, 'xdotool', ['key', ...keys]);
  const click = (px, py) => x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, String(px), String(py), 'click', '1']);
  await openWallPage(xvfb.display, app);
  click(190, 14);  // Tiles: 4 -> 9
  await sleep(800);
  key('Down', 'Return');
  await sleep(2000);
  // The tiles' address fields: three rows and columns of 278 x 239 below the header.
  const fields = addresses.map((_, i) => [20 + (i % 3) * 282 + 60, 26 + 4 + Math.floor(i / 3) * 243 + 225]);
  await playInWallTiles(xvfb.display, app, fields, addresses, { replace: true, waitS: 60 });
  const shot = option('shot', '');
  if (shot) x(xvfb.display, 'import', ['-window', app.id, shot]);
  const wallLines = () => app.output.split('\n').filter((line) => line.includes('wall: pictures a second by tile:'));
  let read = wallLines().length;
  return {
    setup: `the real window (WebKitGTK, Xvfb 1280 x 1024); ${tilesPlaying(app)} tiles said video info; ` +
      `${app.output.split('LumoPlayer: video worker ready in').length - 1} video workers`,
    async minute() {
      const lines = wallLines().slice(read);
      read += lines.length;
      const rates = lines.map((line) => line.split(':').pop().trim().split(' ').map(Number));
      return {
        rss: residentMiB(familyOf(app.pid)),
        heap: NaN, core: NaN, workers: NaN,
        rates: TILES.map((_, tile) => median(rates.map((r) => r[tile]))),
        latency: TILES.map(() => NaN),
      };
    },
    close: async () => { app.kill('SIGKILL'); xvfb.stop(); },
  };
}

const wall = WINDOW ? await windowed() : await headless();
say(`wall soak: ${MINUTES} min, 9 tiles (${TILES.map((t) => `${t.label} ${t.via.toUpperCase()}`).join(', ')}), ` +
  `a video worker each; ${wall.setup}`);
say('min  browser RSS MiB  JS heap MiB  core MiB  workers MiB  latency ms (median, worst tile)  pictures a second by tile');
const rows = [];
const t0 = Date.now();
try {
  for (let minute = 1; minute <= MINUTES; minute++) {
    await sleep(t0 + minute * 60000 - Date.now());
    const row = { minute, ...(await wall.minute()) };
    row.medianLatency = median(row.latency);
    row.worstLatency = Math.max(...row.latency.filter(Number.isFinite));
    rows.push(row);
    say(`${String(minute).padStart(3)}  ${n(row.rss).padStart(15)}  ${n(row.heap, 1).padStart(11)}  ${n(row.core, 1).padStart(8)}  ` +
      `${n(row.workers, 1).padStart(11)}  ${n(row.medianLatency).padStart(9)} ${n(row.worstLatency).padStart(6)}` +
      `${' '.repeat(17)}${row.rates.map((r) => n(r, 1)).join(' ')}`);
  }
} finally {
  await wall.close();
  streams.close();
}

// Minute 5 (or an earlier one, in a shorter run) against the last.
const first = rows[Math.min(COMPARED_MINUTE, Math.max(1, rows.length - 1)) - 1];
const last = rows[rows.length - 1];
const names = { rss: 'browser RSS', heap: 'JS heap', core: 'core', workers: 'workers' };
say(`minute ${first.minute} against minute ${last.minute}:`);
for (const key of Object.keys(names)) {
  // The browser's own measure of the workers may give no answer in time:
  // the nearest minutes that have one.
  const from = rows.slice(first.minute - 1).find((r) => Number.isFinite(r[key]));
  const to = rows.findLast((r) => Number.isFinite(r[key]));
  if (!from || !to || (from === to && rows.length > 1)) continue;
  const change = (to[key] - from[key]) / from[key];
  const at = from.minute === first.minute && to.minute === last.minute ? '' : ` (minutes ${from.minute} and ${to.minute})`;
  say(`  ${names[key]} ${n(from[key], 1)} -> ${n(to[key], 1)} MiB: ${n(100 * change, 1)} %${at} ` +
    `(aim: within ${100 * MEMORY_AIM} %) ${Math.abs(change) <= MEMORY_AIM ? 'met' : 'MISSED'}`);
}
const slow = TILES.map((t, i) => ({ ...t, i, rate: last.rates[i] })).filter((t) => !(t.rate >= t.fps - 1));
say(`  tiles at their rate in the last minute (30 or 25, less one): ${TILES.length - slow.length} of ${TILES.length}` +
  `${slow.length ? `; below: ${slow.map((t) => `tile ${t.i + 1} (${t.label} ${t.via}) ${n(t.rate, 1)}`).join(', ')}` : ''}`);
if (Number.isFinite(first.medianLatency)) {
  const drift = last.medianLatency - first.medianLatency;
  say(`  latency ${n(first.medianLatency)} -> ${n(last.medianLatency)} ms: ${drift >= 0 ? '+' : ''}${n(drift)} ms ` +
    `(aim: within ${LATENCY_AIM_MS} ms) ${Math.abs(drift) <= LATENCY_AIM_MS ? 'met' : 'MISSED'}`);
}
saveReport();
process.exit(0);
