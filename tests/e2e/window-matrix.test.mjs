// The real window plays every kind of stream on every decode path: each cell
// plays a fixture of four known colour quadrants and checks the shown picture's
// pixels. A path the web view cannot take for a stream must fall back to the
// core's own decoder with the Part's message and still show the picture. Each
// cell also measures the CPU of the program (with its WebKit processes) and of
// the X server; the table goes to build/artifacts/window-matrix.txt.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { root } from './browser.mjs';
import { chooseDecoder, cpuShare, pixelsOf, playAddress, startApp, startXvfb, until, x } from './xvfb.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';

const artifacts = path.join(root, 'build/artifacts');
const FALLBACK = 'Hardware decoding is not supported. Revert to software decoding';

const STREAMS = [
  // label, fixture, codec, how long the picture is watched before its check (ms)
  ['H.264', 'quads_aac.flv', 'h264', 0],
  ['H.264 B-frames', 'quads_bframes.flv', 'h264', 0],
  ['H.265 enhanced', 'quads_hevc.flv', 'hevc', 0],
  ['H.265 legacy', 'quads_hevc_legacy.flv', 'hevc', 0],
  ['H.265 Main 10', 'quads_main10.flv', 'hevc', 0],
  ['H.264 + G.711', 'quads_alaw.flv', 'h264', 0],
  ['size change', 'quads_size_change.flv', 'h264', 2500],  // 640 x 360, then 320 x 180 after 2 s
];
const PATHS = [['WASM', 0], ['MSE', 1], ['WCS', 2]];  // entries below the first in the Decode list

// Where the quadrants and the band fall in the window (canvas 800 x 450 at 25, 61).
const SPOTS = [
  ['grey', 265, 173, ([r, g, b]) => [r, g, b].every((c) => Math.abs(c - 128) < 30)],
  ['red', 585, 173, ([r, g, b]) => r > 200 && g < 70 && b < 70],
  ['green', 265, 398, ([r, g, b]) => g > 150 && r < 90 && b < 90],
  ['blue', 585, 398, ([r, g, b]) => b > 200 && r < 70 && g < 70],
  ['yellow band', 70, 286, ([r, g, b]) => r > 200 && g > 200 && b < 90],
];


test('the window shows every kind of stream on every decode path', { timeout: 15 * 60 * 1000 }, async (t) => {
  // The addresses are typed into the window key by key: short names without
  // shifted characters (looping aliases of the fixtures) lose fewer keys on a
  // busy X server.
  const aliases = Object.fromEntries(STREAMS.map(([, fixture], i) => [`s${i}`, fixture]));
  const streams = await startServer({ aliases });
  t.after(() => streams.close());
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  mkdirSync(artifacts, { recursive: true });
  const rows = [];
  const failures = [];
  const notes = [];

  for (const [choice, downs] of PATHS) {
    const app = await startApp(xvfb.display);
    try {
      if (downs) await chooseDecoder(xvfb.display, app, downs);
      for (const [i, [label, , codec, watch]] of STREAMS.entries()) {
        let from = app.output.length;
        const said = () => app.output.slice(from);
        const address = `${streams.http}/live/s${i}`;
        const shot = path.join(artifacts, `window-${choice.toLowerCase()}.png`);
        let seen = [];
        let shows = false;
        // A second try where the harness or WebKit may have failed, not the
        // player: typed keys lost on a busy X server (a garbled address 404s,
        // is refused or names another stream: any error of the first try), or
        // WebKit's page process dying (GLib's getauxval check on EINTR), after
        // which the program loads the page again. A fault of the player fails
        // both tries; the table names the first try's error.
        const harnessFault = () => said().includes('player on error') || said().includes("the page's process ended");
        let firstTry = '';
        for (let attempt = 0; attempt < 2 && !shows; attempt++) {
          if (attempt) {
            if (!harnessFault()) break;
            firstTry = (said().split('\n').find((line) => line.includes('player on error') || line.includes("the page's process ended")) || '').trim();
            if (said().includes("the page's process ended")) {
              const inits = app.output.split('LumoPlayer.js init').length;
              await until('the page again', () => app.output.split('LumoPlayer.js init').length > inits ||
                said().split('LumoPlayer.js init').length > 1, 30);
              await sleep(1500);
            }
            from = app.output.length;
          }
          await playAddress(xvfb.display, app.id, address);
          let announced = 0;
          shows = await until(`${label} on ${choice}`, () => {
            if (harnessFault()) return 'retry';
            // Only this run's announcement counts: the stream played before may
            // announce its size again while the new address is being typed.
            const thisRun = said().slice(Math.max(0, said().lastIndexOf('player on start')));
            if (!said().includes('player on start') ||
                !thisRun.includes(`player on video info width=640 height=360 codec=${codec}`)) return false;
            announced = announced || Date.now();
            if (Date.now() - announced < watch) return false;
            x(xvfb.display, 'import', ['-window', app.id, shot]);
            const at = pixelsOf(readFileSync(shot));
            seen = SPOTS.map(([name, px, py, ok]) => [name, at(px, py), ok(at(px, py))]);
            return seen.every(([, , ok]) => ok);
          }, 20).then((result) => result === true, () => false);
        }
        const fellBack = said().includes(FALLBACK);
        const [program, server] = shows ? await cpuShare([app.pid, xvfb.pid], 3) : ['-', '-'];
        const sizes = [...new Set([...said().matchAll(/player on video info width=(\d+) height=(\d+)/g)].map((m) => `${m[1]}x${m[2]}`))];
        const result = (shows ? (fellBack ? 'falls back to WASM' : 'plays') : 'FAILS') + (firstTry ? ' at the second try' : '');
        rows.push([choice, label, `${result} (${sizes.join(' ')})`, program, server]);
        if (firstTry) notes.push(`${label} on ${choice}, first try: ${firstTry}`);
        if (!shows) {
          failures.push(`${label} on ${choice}: ${seen.map(([n, c, ok]) => `${n} ${c.join(',')}${ok ? '' : ' (wrong)'}`).join('; ')}\n` +
            said().split('\n').filter((l) => !l.includes('player on stats')).slice(-12).join('\n'));
        }
        const error = said().split('\n').find((line) => line.includes('player on error'));
        if (error) failures.push(`${label} on ${choice}: ${error.trim()}`);
      }
    } finally {
      app.kill('SIGKILL');
      await sleep(300);
    }
  }

  const table = ['path  stream            result (sizes announced)          lumoapp+WebKit %CPU  Xvfb %CPU',
    ...rows.map(([p, s, r, a, xs]) => `${p.padEnd(5)} ${s.padEnd(17)} ${r.padEnd(33)} ${String(a).padStart(19)} ${String(xs).padStart(10)}`)]
    .join('\n');
  const report = [table, ...notes].join('\n');
  writeFileSync(path.join(artifacts, 'window-matrix.txt'), `${report}\n`);
  console.log(report);
  assert.deepEqual(failures, []);
});
