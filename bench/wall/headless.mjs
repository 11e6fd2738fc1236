// The wall page (wall.html) in headless Chromium, served cross-origin
// isolated as the shell serves its pages (so the player script runs the
// threaded core), every tile an `lm-player` decoding in its video worker
// (useWorker), each stream looping live from the test stream server over
// WebSocket. For each case it prints each tile's pictures a second, the
// pictures the stats say were skipped, the CPU of the whole browser by process
// (renderer, GPU, other), the browser's resident memory (PSS summed over its
// processes, RSS beside it) and the latency of the shown pictures (the moment
// a picture is shown against the moment the server sent it: the connection's
// start plus the picture's timestamp). The big-key case also gives the longest
// gap between shown pictures and the gaps over 100 ms.
// A competing load (bench/lib/busy.mjs: one process keeping half of one core
// busy, a quarter of two; it runs on the cores this benchmark was pinned to)
// is applied to the 4K case and to the 4 x 1080p wall; each of their tiles'
// rate is compared with its rate without the load.
// Each case gets a fresh browser, so its memory is the case's alone.
//   node bench/wall/headless.mjs [--seconds 20] [--rounds 1] [--cases LIST] [--out file]
//     [--compare DIR]  also measures another build's bundle files (its web/dist) as
//                      "before", case by case in the same run, rounds interleaved
//     [--dist DIR]     the bundle files measured as this build (web/dist)
//     [--bigkey FILE]  the big-key stream (bench_1080p_bigkey_h264.flv in build/fixtures)
//     [--share 0.5]    of one core, the competing load's
//     [--viewport WxH] the page's size in CSS pixels (the window's client area, 850x760)
//   LIST: comma-separated case keys (hevc4, h264x9, d1x16, 4k, 720p, bigkey, 4k+load, hevc4+load)
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { TICKS, browserMemory, startCpuMeter } from '../lib/browser_cpu.mjs';
import { startBusyLoad } from '../lib/busy.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';
import { WALL_CASES, WINDOW_VIEWPORT, openWall } from './wall_page.mjs';

const SECONDS = Number(option('seconds', 20));
const ROUNDS = Number(option('rounds', 1));
const COMPARE = option('compare', '');
const DIST = option('dist', 'web/dist');
const BIGKEY = option('bigkey', 'bench_1080p_bigkey_h264.flv');
const SHARE = Number(option('share', 0.5));
const WARM_S = 8;
const GAP_MS = 100;
const [width, height] = option('viewport', '').split('x').map(Number);
const VIEWPORT = width && height ? { width, height } : WINDOW_VIEWPORT;

const BASE_CASES = WALL_CASES.map((c) => (c.key === 'bigkey' ? { ...c, file: BIGKEY } : c));
const LOADED = ['4k', 'hevc4'].map((key) => {
  const base = BASE_CASES.find((c) => c.key === key);
  return { ...base, key: `${key}+load`, name: `${base.name} + load`, loaded: key };
});
const ALL_CASES = [...BASE_CASES, ...LOADED];
const chosenKeys = option('cases', '').split(',').filter(Boolean);
const CASES = chosenKeys.length ? ALL_CASES.filter((c) => chosenKeys.includes(c.key)) : ALL_CASES;
// A loaded case is compared with the same case unloaded, measured in the same round.
for (const c of CASES.filter((c) => c.loaded && !CASES.some((b) => b.key === c.loaded))) {
  CASES.splice(CASES.indexOf(c), 0, BASE_CASES.find((b) => b.key === c.loaded));
}

const starts = new Map();  // tile tag -> when its stream connection began (epoch ms)
const streams = await startServer({ onStart: (at, query) => starts.set(query.get('tile'), at) });
const builds = [['after', DIST], ...(COMPARE ? [['before', COMPARE]] : [])];
if (!COMPARE) builds[0][0] = 'this';
const servers = Object.fromEntries(await Promise.all(builds.map(async ([label, dist]) =>
  [label, await serveFolders({ '/': dist }, { isolated: true })])));
const notes = new Set();  // what the pages said of their core and drawing
let runs = 0;

const cpuTicks = (pid) => {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return NaN;
  }
};

// The cores this benchmark may run on, and the CPU ticks they spent busy
// (all but idle and waiting) by anyone: what others ran on them shows.
const ALLOWED = readFileSync('/proc/self/status', 'utf8').match(/Cpus_allowed_list:\s*(\S+)/)[1];
const CORE_IDS = ALLOWED.split(',').flatMap((part) => {
  const [a, b = a] = part.split('-').map(Number);
  return Array.from({ length: b - a + 1 }, (_, i) => a + i);
});
function coresBusyTicks() {
  return readFileSync('/proc/stat', 'utf8').split('\n')
    .filter((line) => CORE_IDS.includes(Number((line.match(/^cpu(\d+) /) || [])[1] ?? -1)))
    .reduce((sum, line) => {
      const [, user, nice, system, , , irq, softirq, steal] = line.split(/\s+/).map(Number);
      return sum + user + nice + system + irq + softirq + steal;
    }, 0);
}

// Per tile: pictures a second, skipped pictures, median latency, longest gap and gaps over GAP_MS.
function tileFigures(taken, tags, wall) {
  return taken.map(({ pictures, stats }, i) => {
    const start = starts.get(tags[i]);
    const latencies = pictures.map(([shown, pts]) => shown - (start + pts)).filter((l) => l >= 0);
    const gaps = pictures.slice(1).map(([shown], j) => shown - pictures[j][0]);
    return {
      fps: pictures.length / wall,
      skipped: stats.reduce((sum, s) => sum + (s.skipped || 0), 0),
      latency: medianBy(latencies) ?? NaN,
      longestGap: Math.max(0, ...gaps),
      longGaps: gaps.filter((g) => g > GAP_MS).length,
    };
  });
}

async function measure(label, c) {
  const browser = await launchBrowser();
  let load = null;
  try {
    runs++;
    const tags = Array.from({ length: c.tiles }, (_, i) => `${runs}-${i}`);
    const addresses = tags.map((tag) => `${streams.ws}/live/${c.file}?loop=1&tile=${tag}`);
    if (c.loaded) load = startBusyLoad(SHARE);
    const page = await openWall(browser, servers[label].origin,
      { addresses, bufferMs: c.bufferMs, viewport: VIEWPORT, warmS: WARM_S });
    const loadTicks0 = load ? cpuTicks(load.pid) : 0;
    const [cores0, own0] = [coresBusyTicks(), process.cpuUsage()];
    const stop = await startCpuMeter(page);
    await sleep(SECONDS * 1000);
    const { cpu, wall } = await stop();
    const { user, system } = process.cpuUsage(own0);
    const coresBusy = (100 * (coresBusyTicks() - cores0)) / TICKS / wall;
    const memory = browserMemory();
    const loadShare = load ? (100 * (cpuTicks(load.pid) - loadTicks0)) / TICKS / wall : NaN;
    // Besides the browser, the stream server (this process) and the competing load.
    const others = coresBusy - cpu.total - (user + system) / 1e4 / wall - (load ? loadShare : 0);
    const taken = await page.evaluate(() => window.bench);
    for (const line of page.said.filter((l) => /^LumoPlayer( worker)?: (the |pictures are drawn)/.test(l))) notes.add(`${label}: ${line}`);
    const tiles = tileFigures(taken, tags, wall);
    const rates = tiles.map((t) => t.fps);
    return { tiles, mean: rates.reduce((a, b) => a + b, 0) / rates.length, cpu, memory, loadShare, coresBusy, others };
  } finally {
    load?.stop();
    await browser.close();
  }
}

const fmt = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
const verdict = (ok) => (ok ? 'PASS' : 'FAIL');
const results = {};  // `${case key}|${label}` -> the round kept
try {
  const [cpuList, cores] = [ALLOWED, CORE_IDS.length];
  for (const [label, dist] of builds) say(`${label}: the bundle files in ${dist}`);
  say(`wall in headless Chromium (software drawing), viewport ${VIEWPORT.width} x ${VIEWPORT.height}; the wall page ` +
    'served cross-origin isolated; every tile a worker player (useWorker), buffer 500 unless said, streams looping ' +
    `live over WebSocket; ${SECONDS} s measured after the first pictures and ${WARM_S} s; median of ${ROUNDS} ` +
    `interleaved round(s) (of an even count the upper middle); on cores ${cpuList} (${cores} cores = ${100 * cores} %); a fresh browser per case`);
  say(`competing load: one process (bench/lib/busy.mjs) spinning until it has used ${SHARE} of one core's time, on the ` +
    `same cores (${fmt(100 * SHARE / cores, 0)} % of the machine)`);
  say('memory: resident memory of the whole browser at the end of the case, PSS summed over its processes ' +
    '(shared pages split between them), RSS summed beside it (shared pages counted in each)');
  const rounds = {};
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of CASES) {
      for (const [label] of builds) (rounds[`${c.key}|${label}`] ||= []).push(await measure(label, c));
    }
  }
  for (const c of CASES) {
    say('');
    say(`== ${c.name} (${c.tiles} tile${c.tiles > 1 ? 's' : ''} of ${c.file}, ${c.rate} pictures a second, buffer ` +
      `${c.bufferMs ?? 500})`);
    for (const [label] of builds) {
      const list = rounds[`${c.key}|${label}`];
      const r = results[`${c.key}|${label}`] = c.bufferMs === 0
        ? medianBy(list, (x) => medianBy(x.tiles.map((t) => t.latency))) || list[0]
        : medianBy(list, (x) => x.mean) || list[0];
      const { renderer, gpu, other, total } = r.cpu;
      const latencies = r.tiles.map((t) => t.latency).filter(Number.isFinite);
      say(`${label.padEnd(6)} pictures a second by tile: ${r.tiles.map((t) => fmt(t.fps)).join(' ')}  ` +
        `(sum ${fmt(r.tiles.reduce((s, t) => s + t.fps, 0))} of ${c.rate * c.tiles}; slowest ${fmt(Math.min(...r.tiles.map((t) => t.fps)))}, ` +
        `min / mean ${fmt(Math.min(...r.tiles.map((t) => t.fps)) / r.mean, 2)}; rounds: ${list.map((x) => fmt(x.mean)).join(' ')} mean)`);
      say(`       skipped by tile: ${r.tiles.map((t) => t.skipped).join(' ')}`);
      say(`       CPU ${fmt(total, 0)} % (renderer ${fmt(renderer, 0)}, GPU ${fmt(gpu, 0)}, other ${fmt(other, 0)}); ` +
        `memory PSS ${fmt(r.memory.pss, 0)} MB (renderer ${fmt(r.memory.byKind.renderer, 0)}, GPU ${fmt(r.memory.byKind.gpu, 0)}, ` +
        `other ${fmt(r.memory.byKind.other, 0)}), RSS ${fmt(r.memory.rss, 0)} MB`);
      say(`       latency (median of each tile's pictures): ${latencies.length ? `${fmt(medianBy(latencies), 0)} ms, ` +
        `tiles ${fmt(Math.min(...latencies), 0)} to ${fmt(Math.max(...latencies), 0)} ms` : '-'}`);
      if (c.gaps) {
        say(`       longest gap between shown pictures ${fmt(Math.max(...r.tiles.map((t) => t.longestGap)), 0)} ms; ` +
          `gaps over ${GAP_MS} ms: ${r.tiles.reduce((s, t) => s + t.longGaps, 0)}`);
      }
      say(`       the cores were ${fmt(r.coresBusy, 0)} % busy, ${fmt(Math.max(0, r.others), 0)} % of it not this benchmark's` +
        `${c.loaded ? `; the competing load took ${fmt(r.loadShare, 0)} % of one core` : ''}`);
    }
  }
  for (const line of notes) say(line);

  // The aims, for each build measured.
  say('');
  say('aims:');
  const got = (key, label) => results[`${key}|${label}`];
  const slowest = (r) => Math.min(...r.tiles.map((t) => t.fps));
  for (const [label] of builds) {
    const line = (text) => say(`${label.padEnd(6)} ${text}`);
    const ifThere = (key, f) => { if (got(key, label)) f(got(key, label)); };
    ifThere('hevc4', (r) => line(`4 x 1080p25 H.265, every tile 24 or more: slowest ${fmt(slowest(r))} ${verdict(slowest(r) >= 24)}`));
    for (const key of ['h264x9', 'd1x16']) {
      const c = BASE_CASES.find((b) => b.key === key);
      ifThere(key, (r) => line(`${c.name}, every tile at its full rate (${c.rate - 1} or more): slowest ${fmt(slowest(r))} ` +
        `${verdict(slowest(r) >= c.rate - 1)}`));
    }
    ifThere('4k', (r) => line(`4K25 H.265 alone, 24 or more: ${fmt(r.tiles[0].fps)} ${verdict(r.tiles[0].fps >= 24)}`));
    ifThere('bigkey', (r) => line(`big key pictures at buffer 500, no gap over ${GAP_MS} ms: longest ${fmt(r.tiles[0].longestGap, 0)} ms, ` +
      `${r.tiles[0].longGaps} over ${verdict(r.tiles[0].longGaps === 0)}`));
    for (const loaded of LOADED) {
      const [with_, without] = [got(loaded.key, label), got(loaded.loaded, label)];
      if (!with_ || !without) continue;
      const ratios = with_.tiles.map((t, i) => t.fps / without.tiles[i].fps);
      const spread = slowest(with_) / with_.mean;
      line(`${loaded.name}: rate with / without the load by tile ${ratios.map((v) => fmt(v, 2)).join(' ')} ` +
        `(aim 0.6 or more) ${verdict(Math.min(...ratios) >= 0.6)}; min tile / mean ${fmt(spread, 2)} (aim 0.7 or more) ` +
        `${verdict(spread >= 0.7)}`);
    }
  }
  if (COMPARE) {
    const [after, before] = [got('h264x9', 'after'), got('h264x9', 'before')];
    if (after && before) {
      const ratio = after.memory.pss / before.memory.pss;
      say(`after / before: memory of 9 tiles (PSS) ${fmt(ratio, 2)} (aim 0.4 or less) ${verdict(ratio <= 0.4)}`);
    }
    const [a, b] = [got('720p', 'after'), got('720p', 'before')];
    if (a && b) {
      const ratio = a.tiles[0].latency / b.tiles[0].latency;
      say(`after / before: latency of 720p30 alone at buffer 0 ${fmt(ratio, 2)} (aim: no worse, 1.05 or less allowing ` +
        `for the machine's drift) ${verdict(ratio <= 1.05)}`);
    }
  } else {
    say('memory of 9 tiles against 0.4 of before and latency at buffer 0 against before: with --compare');
  }
  saveReport();
} finally {
  for (const server of Object.values(servers)) server.close();
  streams.close();
}
process.exit(0);
