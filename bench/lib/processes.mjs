// The processes a benchmark started, read from /proc (Linux only): a process
// and all its descendants, and how much memory they hold.
import { readdirSync, readFileSync } from 'node:fs';

// The processes below `root` (its children, theirs, ...), with `root` itself.
export function familyOf(root) {
  const parent = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const inFamily = (pid) => {
    for (let at = pid, hops = 0; at > 1 && hops < 64; at = parent.get(at) ?? 0, hops++) if (at === root) return true;
    return false;
  };
  return [...parent.keys()].filter(inFamily);
}

// Resident memory (MiB) of `pids` together, each counted whole (shared pages
// once per process, as `ps` would add them up).
export function residentMiB(pids) {
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)?.[1] || 0);
    } catch {
      // the process ended meanwhile
    }
  }
  return kib / 1024;
}
