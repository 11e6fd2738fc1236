// The soak: the main page in headless Chromium plays a looping live source of
// the test stream server for some minutes while the source goes through the
// faults a real one has. Every picture's latency is taken from its timestamp:
// when the server sent that frame against when the page showed it.
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from '../../tests/e2e/browser.mjs';
import { JUMP_MS, startServer } from '../../tools/stream-server/server.mjs';
import { openMainPage, play, startBundleServer } from '../lib/main_page.mjs';
import { medianBy } from '../lib/report.mjs';

const FPS = 25;

// Faults of a run, by kind, with their length (ms) where they last.
export const FAULT_KINDS = [
  { kind: 'stall', length: 5000 }, { kind: 'reset' }, { kind: 'jump' },
  { kind: 'audiogap', length: 10000 }, { kind: 'videogap', length: 10000 }, { kind: 'close' },
];

const median = (values) => medianBy(values) ?? NaN;

// Runs the soak. `faults`: [{ kind, atMs, length }] relative to the start.
// Returns per-minute rows and, per fault, how long after it ended the latency
// was back within 100 ms of the first minute's.
export async function soak({ minutes, bufferMs = 500, faults = [], fixture = 'quads_aac.flv', log = () => {} }) {
  const starts = [];  // epoch ms at which each stream connection began
  const streams = await startServer({ onStart: (at) => starts.push(at) });
  const bundle = await startBundleServer();
  const browser = await launchBrowser();
  try {
    const page = await openMainPage(browser, bundle.origin);
    page.on('pageerror', (error) => log(`page error: ${error.message}`));
    const cdp = await page.context().newCDPSession(page);
    await page.evaluate(() => {
      window.soak = { pictures: [], seconds: [] };
      player.on('picture', (pts) => window.soak.pictures.push([Date.now(), pts]));
      player.on('stats', (s) => window.soak.seconds.push({ at: Date.now(), buf: s.buf, abuf: s.abuf,
        core: player.core.HEAPU8 ? player.core.HEAPU8.length : 0 }));
    });
    const t0 = Date.now() + 1000;
    const list = faults.map((f) => `${f.kind}@${t0 + f.atMs}${f.length ? `+${f.length}` : ''}`).join(',');
    const address = `${streams.http}/live/${fixture}?loop=1${list ? `&faults=${encodeURIComponent(list)}` : ''}`;
    await play(page, address, bufferMs);

    const rows = [];
    const pictures = [];
    for (let minute = 1; minute <= minutes; minute++) {
      await sleep(t0 + minute * 60000 - Date.now());
      const taken = await page.evaluate(() => {
        const out = { pictures: window.soak.pictures, seconds: window.soak.seconds };
        window.soak.pictures = [];
        window.soak.seconds = [];
        return out;
      });
      await cdp.send('HeapProfiler.collectGarbage');
      const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize;
      const zeros = origins(starts, faults, t0);
      const latencies = taken.pictures.map(([shown, pts]) => latency(shown, pts, zeros));
      taken.pictures.forEach(([shown], i) => pictures.push({ at: shown - t0, latency: latencies[i] }));
      const row = {
        minute,
        latency: median(latencies),
        buffer: median(taken.seconds.map((s) => s.buf)),
        coreMiB: Math.max(0, ...taken.seconds.map((s) => s.core)) / 1048576,
        heapMiB: heap / 1048576,
        audioMinusVideo: median(taken.seconds.map((s) => s.abuf - s.buf)),
        shown: taken.pictures.length,
        dropped: Math.max(0, 60 * FPS - taken.pictures.length),
      };
      rows.push(row);
      log(formatRow(row));
    }
    const baseline = rows[0].latency;
    const recoveries = faults.map((f) => ({ ...f, recoveryMs: recovery(pictures, f, baseline) }));
    return { rows, recoveries, baseline };
  } finally {
    await browser.close();
    bundle.close();
    streams.close();
  }
}

// A picture's latency: when it was shown against when the server sent the
// frame with its timestamp. The moments at which timestamp 0 was (or would
// have been) sent are each connection's start and each restart, moved back by
// the jumps; the send time is the latest one consistent with the picture
// having been shown.
function origins(starts, faults, t0) {
  const zeros = [...starts, ...faults.filter((f) => f.kind === 'reset').map((f) => t0 + f.atMs)];
  const jumps = faults.filter((f) => f.kind === 'jump').length;
  return zeros.flatMap((zero) => Array.from({ length: jumps + 1 }, (_, j) => zero - j * JUMP_MS));
}

function latency(shown, pts, zeros) {
  let best = Infinity;
  for (const zero of zeros) {
    const late = shown - (zero + pts);
    if (late >= 0 && late < best) best = late;
  }
  return best === Infinity ? NaN : best;
}

// How long after a fault ended the latency of every picture over the next
// second stayed within 100 ms of the baseline; NaN when it never did.
function recovery(pictures, fault, baseline) {
  const end = fault.atMs + (fault.length || 0);
  const after = pictures.filter((p) => p.at >= end);
  for (let i = 0; i < after.length; i++) {
    const window = after.filter((p) => p.at >= after[i].at && p.at < after[i].at + 1000);
    if (window.length >= FPS * 0.6 && window.every((p) => p.latency <= baseline + 100)) return after[i].at - end;
  }
  return NaN;
}

export function formatRow(r) {
  const n = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
  return `${String(r.minute).padStart(3)}  ${n(r.latency).padStart(7)}  ${n(r.buffer).padStart(6)}  ` +
    `${n(r.coreMiB, 1).padStart(7)}  ${n(r.heapMiB, 1).padStart(7)}  ${n(r.audioMinusVideo).padStart(6)}  ` +
    `${String(r.shown).padStart(5)}  ${String(r.dropped).padStart(7)}`;
}
export const HEADER = 'min  latency  BUFFER  core MiB  JS MiB  A-V ms  shown  dropped';

// Faults spread over a run: one every `everyMs` from `firstMs`, in the order of FAULT_KINDS.
export function schedule(minutes, firstMs = 60000, everyMs = 60000) {
  const out = [];
  for (let at = firstMs, i = 0; at + 30000 <= minutes * 60000; at += everyMs, i++) {
    out.push({ ...FAULT_KINDS[i % FAULT_KINDS.length], atMs: at });
  }
  return out;
}
