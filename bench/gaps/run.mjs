// Gaps between the pictures one player shows, in headless Chromium on a page
// served cross-origin isolated (as the shell serves its pages), decoding on
// the page's thread and in the video worker:
// - a 1080p25 H.264 stream whose key pictures (every 2 s) are about 2.8 MB
//   (build/fixtures/bench_1080p_bigkey_h264.flv), at buffer 500: the longest
//   gap between two pictures shown, and how many gaps pass 100 ms (the aim: none);
// - a 720p30 H.264 stream at buffer 0: the latency of each picture (shown
//   against sent), which decoding ahead must leave as it was.
// Each case is measured for this build and for another build's bundle files
// (`--compare FOLDER`, its web/dist), taking turns round by round; the
// figures are the median over the rounds.
//   node bench/gaps/run.mjs --compare FOLDER [--seconds 12] [--rounds 3] [--where page|worker] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 12));
const ROUNDS = Number(option('rounds', 3));
const WHERE = option('where', '');
const COMPARE = option('compare', '');
// Long enough for the decoders to settle (a decoder that one thread cannot
// keep up with gets frame threads at a key picture).
const WARM_S = 8;
const GAP_LIMIT_MS = 100;

const starts = [];  // when each stream connection began (epoch ms)
const streams = await startServer({ onStart: (at) => starts.push(at) });
const builds = { after: 'web/dist', ...(COMPARE ? { before: COMPARE } : {}) };
const servers = {};
for (const [name, folder] of Object.entries(builds)) {
  servers[name] = await serveFolders({ '/dist/': folder, '/': 'bench/gaps' }, { isolated: true });
}
const browser = await launchBrowser();

async function measure({ build, where, file, bufferMs }) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
  const said = [];
  page.on('console', (m) => said.push(m.text()));
  try {
    const first = starts.length;
    const stream = `${streams.http}/live/${file}?loop=1`;
    await page.goto(`${servers[build].origin}/page.html?decoder=${where}&buffer=${bufferMs}` +
      `&stream=${encodeURIComponent(stream)}`);
    await sleep(WARM_S * 1000);
    const from = await page.evaluate(() => window.shown.length);
    await sleep(SECONDS * 1000);
    const shown = (await page.evaluate(() => window.shown)).slice(from);
    const gaps = shown.slice(1).map(([at], i) => at - shown[i][0]);
    const zero = starts[first];
    const latencies = shown.map(([at, pts]) => at - (zero + pts)).filter((l) => l >= 0);
    return {
      fps: shown.length / SECONDS,
      longest: Math.max(0, ...gaps),
      over: gaps.filter((g) => g > GAP_LIMIT_MS).length,
      latency: medianBy(latencies) ?? NaN,
      core: (said.find((l) => l.startsWith('LumoPlayer: the ')) || '').replace('LumoPlayer: ', ''),
    };
  } finally {
    await page.close();
  }
}

const cases = [];
for (const where of ['page', 'worker'].filter((w) => !WHERE || w === WHERE)) {
  cases.push({ where, file: 'bench_1080p_bigkey_h264.flv', bufferMs: 500 });
  cases.push({ where, file: 'bench_720p30_h264.flv', bufferMs: 0 });
}
try {
  say(`gaps: headless Chromium, page cross-origin isolated; ${SECONDS} s measured after ${WARM_S} s; ` +
    `${ROUNDS} round(s) taking turns, median kept`);
  if (COMPARE) say(`"before": the bundle files in ${COMPARE}`);
  const results = new Map(cases.map((c) => [c, Object.fromEntries(Object.keys(builds).map((b) => [b, []]))]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of cases) {
      for (const build of Object.keys(builds)) results.get(c)[build].push(await measure({ ...c, build }));
    }
  }
  const median = (list, key) => {
    const middle = medianBy(list, key);
    return middle ? key(middle) : NaN;
  };
  for (const c of cases) {
    const byBuild = results.get(c);
    for (const build of Object.keys(builds)) {
      const list = byBuild[build];
      say(`${build.padEnd(6)} ${c.where.padEnd(6)} ${c.file.padEnd(28)} buffer ${String(c.bufferMs).padStart(3)}: ` +
        `longest gap ${median(list, (r) => r.longest)} ms (limit ${GAP_LIMIT_MS}), ` +
        `gaps over ${GAP_LIMIT_MS} ms ${median(list, (r) => r.over)}, ` +
        `${median(list, (r) => r.fps).toFixed(1)} pictures/s, latency ${Math.round(median(list, (r) => r.latency))} ms ` +
        `[${list[0].core}]`);
    }
    if (byBuild.before) {
      const ratio = (key) => (median(byBuild.after, key) / Math.max(1, median(byBuild.before, key))).toFixed(2);
      say(`       ${c.where.padEnd(6)} ${c.file.padEnd(28)} after/before: longest gap ${ratio((r) => r.longest)}, ` +
        `latency ${ratio((r) => r.latency)}`);
    }
  }
  saveReport();
} finally {
  await browser.close();
  for (const server of Object.values(servers)) server.close();
  streams.close();
}
process.exit(0);
