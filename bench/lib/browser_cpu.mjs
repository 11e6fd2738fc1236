// What a page costs the browser: CPU time of every Chromium process by kind
// (renderer, GPU, other; read from /proc, so Linux only), how much of the
// time the page's main thread was busy (Chrome's own TaskDuration metric),
// and the browser's resident memory.
import { readdirSync, readFileSync } from 'node:fs';
import { familyOf } from './processes.mjs';
import { medianBy } from './report.mjs';

export const TICKS = 100;  // clock ticks per second in /proc/<pid>/stat

// The Chromium processes below `root`, each with its kind: renderer, gpu or other.
function chromiumProcesses(root) {
  const found = [];
  for (const pid of familyOf(root)) {
    try {
      // Chromium rewrites its children's command lines into one space-separated string.
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      if (!/^\S*chrom(e|ium) /.test(command)) continue;
      const type = (command.match(/ --type=([\w-]+)/) || [])[1];
      found.push({ pid, kind: type === 'renderer' ? 'renderer' : type === 'gpu-process' ? 'gpu' : 'other' });
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

function chromiumTicks(root) {
  const ticks = { renderer: 0, gpu: 0, other: 0 };
  for (const { pid, kind } of chromiumProcesses(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks[kind] += Number(fields[11]) + Number(fields[12]);
    } catch {
      // the process ended meanwhile
    }
  }
  return ticks;
}

// The resident memory of the browsers this benchmark launched, in MB, summed
// over their processes: PSS (each shared page counted once, split between
// the processes that map it) and RSS (shared pages counted in every process
// that maps them), in all and by kind.
export function browserMemory(root = process.pid) {
  const memory = { pss: 0, rss: 0, byKind: { renderer: 0, gpu: 0, other: 0 } };
  for (const { pid, kind } of chromiumProcesses(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (field) => Number((rollup.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
      memory.pss += kb('Pss') / 1024;
      memory.rss += kb('Rss') / 1024;
      memory.byKind[kind] += kb('Pss') / 1024;
    } catch {
      // the process ended meanwhile
    }
  }
  return memory;
}

// CPU ticks of every thread of the browsers this benchmark launched, by
// process kind and thread name ("renderer CrRendererMain", "gpu CrGpuMain", ...).
export function browserThreadTicks(root = process.pid) {
  const ticks = new Map();
  for (const { pid, kind } of chromiumProcesses(root)) {
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${kind} ${name}`;
        ticks.set(key, (ticks.get(key) || 0) + Number(fields[11]) + Number(fields[12]));
      }
    } catch {
      // the process or thread ended meanwhile
    }
  }
  return ticks;
}

// Starts measuring `page`; the returned function ends it and gives CPU in % of
// one core by kind (plus `total`) and the main thread's busy share in %.
export async function startCpuMeter(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics
    .find((m) => m.name === 'TaskDuration').value;
  const root = process.pid;  // the browsers this benchmark launched are its children
  const cpu0 = chromiumTicks(root);
  const busy0 = await taskSeconds();
  const t0 = performance.now();
  return async () => {
    const cpu1 = chromiumTicks(root);
    const busy1 = await taskSeconds();
    const wall = (performance.now() - t0) / 1000;
    const cpu = Object.fromEntries(Object.keys(cpu0).map((k) => [k, (100 * (cpu1[k] - cpu0[k])) / TICKS / wall]));
    cpu.total = cpu.renderer + cpu.gpu + cpu.other;
    await cdp.detach();
    return { cpu, busy: (100 * (busy1 - busy0)) / wall, wall };
  };
}

// Of several measurements of one case, the one with the median whole-browser CPU.
export const medianByCpu = (list) => medianBy(list, (run) => run.cpu.total);

// A CPU share as a right-aligned whole percentage.
export const pct = (v) => String(Math.round(v)).padStart(5);
