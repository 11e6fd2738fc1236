// A competing load for benchmarks: one process that keeps a fixed share of one
// core busy, as another program on the machine would. It spins while the CPU
// time it has used is behind `share` of the time gone by and sleeps a
// millisecond when it is ahead, so it takes its share as long as the
// scheduler lets it run at all (on 2 cores, a share of 0.5 is a quarter of the
// machine). It runs on the cores its parent was pinned to, and ends with it.
//   node bench/lib/busy.mjs [SHARE]
// `startBusyLoad(share)` starts it from a benchmark: { pid, stop() }.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export function startBusyLoad(share) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), String(share)], { stdio: 'ignore' });
  return { pid: child.pid, stop: () => child.kill('SIGKILL') };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const share = Number(process.argv[2] || 0.5);
  const MOST_OWED_MS = 50;  // time it could not run is not made up in one long burst
  let since = performance.now();
  const cpu0 = process.cpuUsage();
  const usedMs = () => { const { user, system } = process.cpuUsage(cpu0); return (user + system) / 1000; };
  const owedMs = () => share * (performance.now() - since) - usedMs();
  const parent = process.ppid;
  const step = () => {
    if (process.ppid !== parent) process.exit(0);  // the benchmark is gone
    if (owedMs() > MOST_OWED_MS) since += (owedMs() - MOST_OWED_MS) / share;
    const until = performance.now() + 5;
    while (owedMs() > 0 && performance.now() < until) { /* spin */ }
    setTimeout(step, owedMs() > 0 ? 0 : 1);
  };
  step();
}
