// The soak on demand: node bench/soak/run.mjs [--minutes 30] [--buffer 500] [--no-faults]
// Prints per minute the latency median, BUFFER, the core's memory, the JS heap,
// queued audio minus queued video, pictures shown and dropped; then each
// fault's recovery and the latency drift from the first minute to the last.
import { HEADER, schedule, soak } from './soak.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const minutes = Number(option('minutes', 30));
const bufferMs = Number(option('buffer', 500));
const faults = process.argv.includes('--no-faults') ? [] : schedule(minutes);

say(`soak: ${minutes} min on the main page (WASM, buffer ${bufferMs}), headless Chromium; ` +
  `faults: ${faults.map((f) => `${f.kind} at ${f.atMs / 1000} s`).join(', ') || 'none'}`);
say(HEADER);
const { rows, recoveries } = await soak({ minutes, bufferMs, faults, log: say });
for (const r of recoveries) {
  say(`${r.kind} at ${r.atMs / 1000} s: back within 100 ms of the first minute's latency ` +
    `${Number.isFinite(r.recoveryMs) ? `${(r.recoveryMs / 1000).toFixed(1)} s after it ended` : 'never'}`);
}
const clean = rows.filter((r) => !recoveries.some((f) => f.atMs < r.minute * 60000 && f.atMs + 60000 > (r.minute - 1) * 60000));
const drift = rows[rows.length - 1].latency - rows[0].latency;
say(`latency drift, first minute to last: ${drift.toFixed(0)} ms (aim: at most ${bufferMs ? 20 : 10} ms over 30 min); ` +
  `core memory ${rows[0].coreMiB.toFixed(1)} -> ${rows[rows.length - 1].coreMiB.toFixed(1)} MiB, ` +
  `JS heap ${rows[0].heapMiB.toFixed(1)} -> ${rows[rows.length - 1].heapMiB.toFixed(1)} MiB` +
  (clean.length < rows.length ? ` (${clean.length} minutes without a fault)` : ''));
saveReport();
process.exit(0);
