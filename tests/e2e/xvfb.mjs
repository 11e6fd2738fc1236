// A private Xvfb display for window tests, and the desktop program on it:
// starting it, finding its window, typing into its page, reading its pixels.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { familyOf } from '../../bench/lib/processes.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const builtApp = path.join(root, 'build/bin/lumoapp');

export async function startXvfb(width = 1280, height = 1024) {
  for (let number = 91; number < 140; number++) {
    if (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) continue;
    const display = `:${number}`;
    const proc = spawn('Xvfb', [display, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'],
      { stdio: 'ignore' });
    for (let i = 0; i < 50; i++) {
      if (existsSync(`/tmp/.X11-unix/X${number}`)) {
        return { display, pid: proc.pid, stop: () => proc.kill('SIGTERM') };
      }
      if (proc.exitCode !== null) break;
      await sleep(100);
    }
    proc.kill('SIGKILL');
  }
  throw new Error('no free X display for Xvfb');
}

export function x(display, command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

export async function until(what, probe, seconds = 40) {
  for (let i = 0; i < seconds * 5; i++) {
    const value = probe();
    if (value) return value;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// CPU time (clock ticks) that `pid` and the processes it started have used.
function cpuTicks(pid) {
  let ticks = 0;
  for (const member of familyOf(pid)) {
    try {
      const stat = readFileSync(`/proc/${member}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch {
      // the process ended meanwhile
    }
  }
  return ticks;
}

// Waits until `probe` answers while the program `app` (a child process) works
// towards it: as long as it runs and its processes keep using CPU (a first
// start of the web view on a fresh, busy machine builds its caches and
// compiles the core, which takes what the machine gives it). It fails at once
// when the program ends, and when it sat idle for `idleSeconds` without
// getting there (a hang, not a slow start), and at `seconds` in any case.
export async function untilProgram(app, what, probe, { idleSeconds = 30, seconds = 300 } = {}) {
  let ticks = cpuTicks(app.pid);
  let busyAt = Date.now();
  for (const started = Date.now(); Date.now() - started < seconds * 1000;) {
    const value = probe();
    if (value) return value;
    if (app.exitCode !== null || app.signalCode !== null) {
      throw new Error(`the program ended (${app.exitCode ?? app.signalCode}) before ${what}`);
    }
    const now = cpuTicks(app.pid);
    if (now > ticks) busyAt = Date.now();
    ticks = now;
    if (Date.now() - busyAt > idleSeconds * 1000) throw new Error(`the program sat idle ${idleSeconds} s short of ${what}`);
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (${seconds} s)`);
}

// The window of the program `app`.
export const windowOf = (display, app) => untilProgram(app, 'its window', () => findWindow(display, app.pid));

// The program's window; with `pid`, only the window of that process (the one
// of a program killed a moment ago may still be listed).
export function findWindow(display, pid) {
  const ofProcess = pid ? ['--all', '--pid', String(pid)] : [];
  try {
    return x(display, 'xdotool', ['search', ...ofProcess, '--name', '^LumoPlayer v2\\.3\\.9$']).trim().split('\n')[0];
  } catch {
    return '';
  }
}

// Colour of one pixel of the screen, as [r, g, b] in 0..255.
export function pixel(shot, px, py) {
  const at = `p{${px},${py}}`;
  const format = `%[fx:int(255*${at}.r)],%[fx:int(255*${at}.g)],%[fx:int(255*${at}.b)]`;
  const text = execFileSync('convert', [shot, '-format', format, 'info:'], { encoding: 'utf8' });
  return text.split(',').map(Number);
}

// A fresh home whose default handler of http and https addresses, a stand-in
// for the system browser, writes each address it is given into `opened`;
// `env` points the program there.
export function homeWithTestBrowser() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'lumo-home-'));
  const opened = path.join(home, 'opened.txt');
  const applications = path.join(home, '.local/share/applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, 'test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser', 'NoDisplay=true',
    `Exec=sh -c 'echo "$1" >> ${opened}' test-browser %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', ''].join('\n'));
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(path.join(home, '.config/mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/https=test-browser.desktop',
    'x-scheme-handler/http=test-browser.desktop', ''].join('\n'));
  const env = { HOME: home, XDG_RUNTIME_DIR: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share') };
  return { home, opened, env };
}

// Starts the program with a fresh home on the display; `app.output` gathers
// what it prints (the page's console lines among it) and `app.id` is its window.
export async function startApp(display, env = {}, program = builtApp) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'lumo-home-'));
  const app = spawn(program, [], {
    env: { ...process.env, DISPLAY: display, HOME: home, XDG_RUNTIME_DIR: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  app.output = '';
  app.stdout.on('data', (d) => { app.output += d; });
  app.stderr.on('data', (d) => { app.output += d; });
  app.id = await windowOf(display, app);
  await untilProgram(app, 'the player', () => app.output.includes('LumoPlayer.js init'));
  return app;
}

// Types an address into the main page's address field (replacing what it
// holds) and presses Play. What plays is stopped first: on a loaded machine
// the next address, typed while the last one played, failed at its first try
// in most cells of the window matrix (refused or 404: keys lost somewhere
// between X and the page); with the page stopped first, none did.
// Opens the wall page from the main page (MORE: Wall) and waits until it has
// started its player script and settled.
export async function openWallPage(display, app) {
  x(display, 'xdotool', ['mousemove', '--window', app.id, '450', '722', 'click', '1']);
  await untilProgram(app, 'the wall page', () => app.output.split('LumoPlayer.js init').length > 2);
  await sleep(1500);
}

export async function playAddress(display, id, address) {
  x(display, 'xdotool', ['mousemove', '--window', id, '655', '562', 'click', '1']);  // Stop
  await sleep(500);
  x(display, 'xdotool', ['mousemove', '--window', id, '300', '562', 'click', '1']);
  await sleep(800);  // the field takes keys once focused
  x(display, 'xdotool', ['key', 'ctrl+a']);
  x(display, 'xdotool', ['type', '--delay', '20', address]);
  await sleep(300);
  x(display, 'xdotool', ['mousemove', '--window', id, '610', '562', 'click', '1']);
}

// Chooses the entry `downs` steps below the first in the main page's Decode
// list; the page loads again with it.
export async function chooseDecoder(display, app, downs) {
  x(display, 'xdotool', ['mousemove', '--window', app.id, '650', '618', 'click', '1']);
  await sleep(800);
  x(display, 'xdotool', ['key', ...Array(downs).fill('Down'), 'Return']);
  await untilProgram(app, 'the page again', () => app.output.split('LumoPlayer.js init').length > 2);
  await sleep(2000);
}

// A picture's pixels: `png` (bytes) -> (x, y) => [r, g, b].
export function pixelsOf(png) {
  const [width] = execFileSync('identify', ['-format', '%w %h', 'png:-'], { input: png, encoding: 'utf8' }).split(' ').map(Number);
  const raw = execFileSync('convert', ['png:-', '-depth', '8', 'rgb:-'], { input: png, maxBuffer: 1 << 26 });
  return (px, py) => [...raw.subarray((py * width + px) * 3, (py * width + px) * 3 + 3)];
}

// Waits for a line of the program's output.
export const printed = (app, what, line, seconds = 30) => until(what, () => app.output.includes(line), seconds)
  .catch((e) => { throw new Error(`${e.message}; output:\n${app.output.slice(-4000)}`); });

// CPU seconds used so far by a process and all its descendants.
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
function cpuSeconds(pid) {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch { /* gone meanwhile */ }
  }
  let ticks = 0;
  const queue = [pid];
  while (queue.length) {
    const current = queue.pop();
    ticks += table.get(current)?.ticks || 0;
    for (const [child, info] of table) if (info.ppid === current) queue.push(child);
  }
  return ticks / CLOCK_TICKS;
}

// Share of one core (per cent) each process tree used over the next `seconds`.
export async function cpuShare(pids, seconds) {
  const before = pids.map(cpuSeconds);
  const start = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - start) / 1000;
  return pids.map((pid, i) => Math.round((100 * (cpuSeconds(pid) - before[i])) / elapsed));
}

// How many tiles (or players) of the program have said what they play.
export const tilesPlaying = (app) => app.output.split('video info codec=').length - 1;

// Types `addresses[i]` into the wall tile whose address field is at
// `fields[i]` (window coordinates), one tile once the one before plays: while
// a tile's worker starts the page is busy, and keys typed meanwhile into the
// next field were seen to lose their first characters.
export async function playInWallTiles(display, app, fields, addresses, { focusMs = 500, waitS = 40, replace = false } = {}) {
  for (const [i, [fx, fy]] of fields.entries()) {
    x(display, 'xdotool', ['mousemove', '--window', app.id, String(fx), String(fy), 'click', '1']);
    await sleep(focusMs);
    if (replace) x(display, 'xdotool', ['key', 'ctrl+a']);
    x(display, 'xdotool', ['type', '--delay', '20', addresses[i]]);
    x(display, 'xdotool', ['key', 'Return']);
    await until(`tile ${i + 1} playing`, () => tilesPlaying(app) >= i + 1, waitS).catch(() => {});
  }
}

// Waits until the program's window shows the quadrants' red at every point
// of `points`; the screenshot goes to `file`.
export async function untilRedAt(display, app, points, file, seconds) {
  let seen = [];
  await until(`${points.length} pictures`, () => {
    x(display, 'import', ['-window', app.id, file]);
    const at = pixelsOf(readFileSync(file));
    seen = points.map(([px, py]) => at(px, py));
    return seen.every(([r, g, b]) => r > 200 && g < 70 && b < 70);
  }, seconds).catch((e) => { throw new Error(`${e.message}: ${seen.join(' ')}`); });
}
