// Where the time of a wall case goes (9 x 720p30 H.264 unless told), in
// headless Chromium on the wall page served cross-origin isolated: a CPU
// profile (the developer protocol's Profiler) of the page and of every worker
// under it (the tiles' video workers and their core's thread workers) over the
// same seconds, summed by kind of work: decoding (FFmpeg's functions),
// conversion and packing of pictures (the core's RGBA conversion, the
// worker's packing of the picture message), postMessage, drawing on the page
// (putImageData, drawImage), the player script's own work, garbage collection.
// Beside it, the CPU of every browser thread by name from /proc (the
// compositor, the GPU process and SwiftShader, which the profiler does not see).
// Function names come from a core built with them (bench/wall/profile.sh).
//   node bench/wall/profile.mjs [--dist DIR] [--case h264x9] [--seconds 10] [--top 25] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import WebSocket from 'ws';
import { chromium } from 'playwright-core';
import { serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { TICKS, browserThreadTicks } from '../lib/browser_cpu.mjs';
import { option, saveReport, say } from '../lib/report.mjs';
import { WALL_CASES, openWall } from './wall_page.mjs';

const DIST = option('dist', 'web/dist');
const CASE = WALL_CASES.find((c) => c.key === option('case', 'h264x9'));
const SECONDS = Number(option('seconds', 10));
const TOP = Number(option('top', 25));
const PORT = 19000 + (process.pid % 1000);  // the developer protocol's, for the workers' sessions

// Kinds of work by the function a sample was in (its own time): in the
// WebAssembly core, and in script (or the browser's built-ins it called).
const WASM_KINDS = [
  ['waiting (a thread worker with nothing to do)', /futex_wait|__timedwait/],
  ['conversion to RGBA (core)', /rgba|yuv_to|picture_convert|Taps|sample_columns|row_vector|Coefficients/i],
  ['memory copies (memcpy, memset)', /^(__)?mem(cpy|set|move)/],
  ['audio decoding and resampling (FFmpeg)', /resample|^swr_|aac|sbr|^ps_|mdct|pcm|alaw|ulaw|^rematrix/i],
  ['the core, other', /^lp_|\(/],
  ['decoding (FFmpeg)', /./],
];
const SCRIPT_KINDS = [
  ['idle', /^\(idle\)$/],
  ['garbage collection', /^\(garbage collector\)$/],
  ['(program): the engine and the browser outside script', /^\(program\)$/],
  ['packing the picture message (worker script)', /^packPicture$|^replyBuffer$/],
  ['postMessage', /^postMessage$/],
  ['drawing on the page (putImageData, drawImage)', /^putImageData$|^drawImage$|^createImageBitmap$|^transferFromImageBitmap$/],
  ['copies in script (TypedArray set, slice)', /^set$|^slice$|^subarray$/],
  ['the player script, other', /./],
];
// Merged near-identical functions keep one name with a prefix.
const bare = (name) => name.replace(/^byn\$mgfn-shared\$/, '');
const kindOf = ({ name, wasm }) => (wasm ? WASM_KINDS : SCRIPT_KINDS).find(([, pattern]) => pattern.test(bare(name)))[0];
const idle = (kind) => kind === 'idle' || kind.startsWith('waiting');

// A browser whose developer protocol is also on a port: the workers' sessions
// are opened over it (playwright opens sessions for pages only).
async function launch() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
      '--autoplay-policy=no-user-gesture-required', `--remote-debugging-port=${PORT}`],
  });
  const version = await (await fetch(`http://127.0.0.1:${PORT}/json/version`)).json();
  return { browser, endpoint: version.webSocketDebuggerUrl };
}

// A connection to the developer protocol that attaches to the page and, one
// level after another, to every worker under it: { sessions, send, close }.
async function attachAll(endpoint) {
  const socket = new WebSocket(endpoint, { perMessageDeflate: false, maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  let nextId = 1;
  const waiting = new Map();
  const sessions = new Map();  // session id -> { type, title }
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
  });
  const follow = (sessionId) => send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true }, sessionId);
  socket.on('message', (raw) => {
    const message = JSON.parse(raw);
    if (message.id) {
      const call = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) call?.reject(new Error(message.error.message));
      else call?.resolve(message.result);
    } else if (message.method === 'Target.attachedToTarget') {
      const { sessionId, targetInfo } = message.params;
      sessions.set(sessionId, { type: targetInfo.type, title: targetInfo.title || targetInfo.url });
      follow(sessionId).catch(() => {});
    }
  });
  const { targetInfos } = await send('Target.getTargets');
  const pageTarget = targetInfos.find((t) => t.type === 'page' && t.url.includes('wall.html'));
  const { sessionId } = await send('Target.attachToTarget', { targetId: pageTarget.targetId, flatten: true });
  sessions.set(sessionId, { type: 'page', title: 'the page' });
  await follow(sessionId);
  await sleep(1500);  // the workers' sessions, one level after another
  return { sessions, send, close: () => socket.close() };
}

// Each function's own time (µs), keyed by "wasm name" or "js name".
function selfTimes(profile) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const frame = nodes.get(id).callFrame;
    const wasm = frame.url.startsWith('wasm://') || frame.url.endsWith('.wasm');
    const key = `${wasm ? 'wasm' : 'js'} ${frame.functionName || `(${frame.url.split('/').pop() || 'anonymous'})`}`;
    self.set(key, (self.get(key) || 0) + (profile.timeDeltas[i] || 0));
  });
  return self;
}
const split = (key) => ({ wasm: key.startsWith('wasm '), name: key.slice(key.indexOf(' ') + 1) });

const streams = await startServer({});
const server = await serveFolders({ '/': DIST }, { isolated: true });
const { browser, endpoint } = await launch();
try {
  const addresses = Array.from({ length: CASE.tiles }, () => `${streams.ws}/live/${CASE.file}?loop=1`);
  const page = await openWall(browser, server.origin, { addresses, bufferMs: CASE.bufferMs });
  const { sessions, send, close } = await attachAll(endpoint);
  const profiled = [...sessions.keys()];
  await Promise.all(profiled.map(async (id) => {
    await send('Profiler.enable', {}, id);
    await send('Profiler.setSamplingInterval', { interval: 1000 }, id);
  }));
  await Promise.all(profiled.map((id) => send('Profiler.start', {}, id)));
  const threads0 = browserThreadTicks();
  const t0 = performance.now();
  await sleep(SECONDS * 1000);
  const profiles = await Promise.all(profiled.map((id) => send('Profiler.stop', {}, id).then((r) => r.profile, () => null)));
  const wall = (performance.now() - t0) / 1000;
  const threads1 = browserThreadTicks();
  const shown = await page.evaluate(() => window.bench.map((t) => t.pictures.length));
  close();

  // By kind of target: the page, the video workers, the thread workers.
  const groupOf = (info) => (info.type === 'page' ? 'the page\'s thread'
    : info.title.includes('LumoPlayerWorker') ? 'video workers' : 'thread workers (the threaded core\'s)');
  const groups = new Map();
  profiles.forEach((profile, i) => {
    if (!profile) return;
    const info = sessions.get(profiled[i]);
    const group = groups.get(groupOf(info)) || { count: 0, self: new Map() };
    group.count++;
    for (const [name, us] of selfTimes(profile)) group.self.set(name, (group.self.get(name) || 0) + us);
    groups.set(groupOf(info), group);
  });
  const perTile = (us) => (100 * us) / 1e6 / wall / CASE.tiles;  // % of the clock, per tile
  say(`wall profile: ${CASE.name}, ${CASE.tiles} tiles of ${CASE.file} on the wall page (${DIST}), headless Chromium, ` +
    `${SECONDS} s; pictures a second by tile: ${shown.map((n) => (n / wall).toFixed(1)).join(' ')}`);
  say('the developer protocol\'s CPU profile (1 ms samples, taken on the clock: a thread that waits for a core counts as in its ' +
    'function), time of their own by kind of work, as shares of each group\'s busy samples; the CPU each group had is in ' +
    'the thread table below (renderer DedicatedWorker: the workers, renderer chromium: the page\'s thread)');
  for (const [group, { count, self }] of groups) {
    const byKind = new Map();
    for (const [key, us] of self) byKind.set(kindOf(split(key)), (byKind.get(kindOf(split(key))) || 0) + us);
    const busy = [...byKind].filter(([k]) => !idle(k)).reduce((sum, [, v]) => sum + v, 0);
    const share = (us) => `${((100 * us) / busy).toFixed(1).padStart(5)} %`;
    say('');
    say(`== ${group} (${count}): busy ${perTile(busy).toFixed(1)} % of the clock a tile`);
    for (const [kind, us] of [...byKind].filter(([k]) => !idle(k)).sort((a, b) => b[1] - a[1])) say(`${share(us)}  ${kind}`);
    say('  functions with the most time of their own:');
    for (const [key, us] of [...self].filter(([k]) => !idle(kindOf(split(k)))).sort((a, b) => b[1] - a[1]).slice(0, TOP)) {
      say(`${share(us)}  ${split(key).name.slice(0, 90)}  [${kindOf(split(key))}]`);
    }
  }
  say('');
  say('CPU of the browser\'s threads by process kind and name (/proc), in % of one core for the whole wall:');
  const rows = [...threads1].map(([name, ticks]) => [name, (100 * (ticks - (threads0.get(name) || 0))) / TICKS / wall])
    .filter(([, v]) => v >= 0.5).sort((a, b) => b[1] - a[1]);
  for (const [name, v] of rows) say(`${v.toFixed(1).padStart(7)} %  ${name}`);
  say(`${rows.reduce((s, [, v]) => s + v, 0).toFixed(1).padStart(7)} %  in all`);
  saveReport();
} finally {
  await browser.close();
  server.close();
  streams.close();
}
process.exit(0);
