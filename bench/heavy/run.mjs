// One 4K25 H.265 camera stream (build/fixtures/camera_2160p25_hevc.flv: reference
// pictures only, noise in every block, 10 Mbit/s), looping live, on the main
// page as the shell serves it (cross-origin isolated: the threaded core), over
// HTTP and over WebSocket, decoded on the page's thread and in the video
// worker, at buffer 500 and buffer 0. Each case is measured after (the
// threaded core, threads as the core decides) and before (the same page made
// to load the single-threaded core, as every page did until now), taking turns.
// Prints pictures a second, pictures skipped, the threads in use, the latency
// of each picture (shown against sent) and the CPU of the whole browser by process.
//   node bench/heavy/run.mjs [--seconds 20] [--rounds 1] [--where page|worker] [--fixture F] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { startCpuMeter } from '../lib/browser_cpu.mjs';
import { openMainPage, play, startBundleServer } from '../lib/main_page.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 20));
const ROUNDS = Number(option('rounds', 1));
const WHERE = option('where', '');
const WARM_S = 8;
// Another fixture for the same measurement, e.g. bench_1080p_h264.flv: a stream
// one thread keeps up with, whose latency the threaded core must not worsen.
const FIXTURE = option('fixture', 'camera_2160p25_hevc.flv');

const starts = [];  // when each stream connection began (epoch ms)
const streams = await startServer({ onStart: (at) => starts.push(at) });
const bundle = await startBundleServer();
const browser = await launchBrowser();
const pass = (x) => x;
// "Before": the page cannot share memory as far as the player script can tell.
const singleThreaded = () => Object.defineProperty(window, 'crossOriginIsolated', { value: false });

async function measure({ core, where, scheme, bufferMs }) {
  const page = await openMainPage(browser, bundle.origin, { initScript: core === 'before' ? singleThreaded : undefined });
  try {
    if (where === 'worker') await page.evaluate(() => player.useWorker());
    await page.evaluate(() => {
      window.heavy = { pictures: [], stats: [] };
      player.on('picture', (pts) => window.heavy.pictures.push([Date.now(), pts]));
      player.on('stats', (s) => window.heavy.stats.push(s));
    });
    const base = scheme === 'http' ? streams.http : streams.ws;
    const first = starts.length;
    await play(page, `${base}/live/${FIXTURE}?loop=1`, bufferMs);
    await sleep(WARM_S * 1000);
    await page.evaluate(() => { window.heavy.pictures = []; window.heavy.stats = []; });
    const stop = await startCpuMeter(page);
    await sleep(SECONDS * 1000);
    const { cpu } = await stop();
    const taken = await page.evaluate(() => window.heavy);
    const zero = starts[first];
    const latencies = taken.pictures.map(([shown, pts]) => shown - (zero + pts)).filter((l) => l >= 0);
    const said = page.said.find((l) => l.startsWith('LumoPlayer: the ')) || '';
    return {
      fps: taken.pictures.length / SECONDS,
      skipped: taken.stats.reduce((sum, s) => sum + (s.skipped || 0), 0),
      threads: Math.max(0, ...taken.stats.map((s) => s.threads || 0)),
      latency: medianBy(latencies) ?? NaN,
      cpu,
      core: said.replace('LumoPlayer: ', ''),
    };
  } finally {
    await page.close();
  }
}

const cases = [];
for (const where of ['page', 'worker'].filter((w) => !WHERE || w === WHERE)) {
  for (const scheme of ['http', 'ws']) {
    for (const bufferMs of [500, 0]) cases.push({ where, scheme, bufferMs });
  }
}
try {
  say(`${FIXTURE}, looping live; ${SECONDS} s measured after ${WARM_S} s; ` +
    `${ROUNDS} round(s), best kept; CPU in % of one core (2 cores = 200 %), renderer/gpu/other`);
  for (const c of cases) {
    const results = { after: [], before: [] };
    for (let round = 0; round < ROUNDS; round++) {
      for (const core of ['after', 'before']) results[core].push(await measure({ ...c, core }));
    }
    for (const core of ['after', 'before']) {
      const r = results[core].reduce((a, b) => (b.fps > a.fps ? b : a));
      const { renderer, gpu, other, total } = r.cpu;
      say(`${core.padEnd(6)} ${c.where.padEnd(6)} ${c.scheme.padEnd(4)} buffer ${String(c.bufferMs).padStart(3)}: ` +
        `${r.fps.toFixed(1)} pictures/s (aim 24), ${r.skipped} skipped, threads ${r.threads}, ` +
        `latency ${Number.isFinite(r.latency) ? Math.round(r.latency) : '-'} ms, ` +
        `CPU ${Math.round(total)} % (${[renderer, gpu, other].map(Math.round).join('/')}) [${pass(r.core)}]`);
    }
  }
  saveReport();
} finally {
  await browser.close();
  bundle.close();
  streams.close();
}
process.exit(0);
