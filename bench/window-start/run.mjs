// How long the real program takes to show its window and start the player
// script under Xvfb, from a fresh home (as every window test starts it: the
// web view's and GStreamer's caches are built anew) and from a home kept
// from the run before, on a warm disk and on a cold one (the page cache
// dropped first: root only), and with --busy N beside N processes that each
// keep a core busy (on the cores this runs on: a machine running other tests).
// Prints one line per start.
//   node bench/window-start/run.mjs [--rounds 2] [--no-cold] [--busy N]
import { spawn, execSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { builtApp, findWindow, startXvfb } from '../../tests/e2e/xvfb.mjs';
import { startBusyLoad } from '../lib/busy.mjs';
import { option, say } from '../lib/report.mjs';

const ROUNDS = Number(option('rounds', 2));
const COLD = !process.argv.includes('--no-cold') && process.getuid?.() === 0;
const BUSY = Number(option('busy', 0));

const freshHome = () => mkdtempSync(path.join(os.tmpdir(), 'lumo-home-'));

// Milliseconds from the start to the window, and to the player script's first line.
async function start(display, home, cold) {
  if (cold) execSync('sync; echo 3 > /proc/sys/vm/drop_caches');
  const began = Date.now();
  const app = spawn(builtApp, [], { env: { ...process.env, DISPLAY: display, HOME: home, XDG_RUNTIME_DIR: home },
    stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  app.stdout.on('data', (d) => { output += d; });
  app.stderr.on('data', (d) => { output += d; });
  const marks = {};
  while (Date.now() - began < 120000 && !(marks.window && marks.player) && app.exitCode === null) {
    if (!marks.window && findWindow(display, app.pid)) marks.window = Date.now() - began;
    if (!marks.player && output.includes('LumoPlayer.js init')) marks.player = Date.now() - began;
    await sleep(50);
  }
  app.kill('SIGKILL');
  await sleep(500);
  return marks;
}

const xvfb = await startXvfb();
const loads = Array.from({ length: BUSY }, () => startBusyLoad(1));
say(`window start of ${builtApp} under Xvfb; ${COLD ? 'warm and cold disk' : 'warm disk only'}` +
  `${BUSY ? `; beside ${BUSY} busy process(es)` : ''}`);
try {
  for (let round = 1; round <= ROUNDS; round++) {
    for (const cold of COLD ? [false, true] : [false]) {
      const kept = freshHome();
      await start(xvfb.display, kept, false);  // builds the kept home's caches
      for (const [label, home] of [['fresh home', freshHome()], ['kept home', kept]]) {
        const { window, player } = await start(xvfb.display, home, cold);
        say(`round ${round}, ${label}, ${cold ? 'cold' : 'warm'} disk: window ${window ?? '-'} ms, player ${player ?? '-'} ms`);
      }
    }
  }
} finally {
  loads.forEach((load) => load.stop());
  xvfb.stop();
}
