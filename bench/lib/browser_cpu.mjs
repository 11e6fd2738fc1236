// What a page costs the browser: CPU time of every Chromium process by kind
// (renderer, GPU, other; read from /proc, so Linux only) and how much of the
// time the page's main thread was busy (Chrome's own TaskDuration metric).
import { readFileSync } from 'node:fs';
import { familyOf } from './processes.mjs';
import { medianBy } from './report.mjs';

const TICKS = 100;  // clock ticks per second in /proc/<pid>/stat

function chromiumTicks(root) {
  const ticks = { renderer: 0, gpu: 0, other: 0 };
  const pids = familyOf(root);
  for (const pid of pids) {
    try {
      // Chromium rewrites its children's command lines into one space-separated string.
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      if (!/^\S*chrom(e|ium) /.test(command)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const used = Number(fields[11]) + Number(fields[12]);
      const type = (command.match(/ --type=([\w-]+)/) || [])[1];
      ticks[type === 'renderer' ? 'renderer' : type === 'gpu-process' ? 'gpu' : 'other'] += used;
    } catch {
      // the process ended meanwhile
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
