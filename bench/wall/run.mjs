// The wall page in the real window under Xvfb: four tiles over WebSocket, each
// decoding in its video worker, in two cases: 720p30 H.264 and the 1080p25
// H.265 camera (noise, every picture a reference). Prints each tile's pictures
// a second (the wall's own log line, every 10 s) against the stream's rate,
// the way the pictures are drawn, and the CPU of the program with its WebKit
// processes and of the X server.
// --program measures another build of the window program in place of this
// one; --before measures an older one as well (an older bundle's:
// bench/heavy/before-window.sh), case by case in the same run, taking turns.
//   node bench/wall/run.mjs [--seconds 20] [--rounds 1] [--cases 720p,hevc4] [--program PATH]
//     [--before PATH] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { startServer } from '../../tools/stream-server/server.mjs';
import { builtApp, cpuShare, openWallPage, startApp, startXvfb, until, x } from '../../tests/e2e/xvfb.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 20));
const ROUNDS = Number(option('rounds', 1));
const WARM_S = 12;
const ALL_CASES = [
  { key: '720p', name: '4 tiles of 720p30 H.264', file: 'bench_720p30_h264.flv', target: 29 },
  { key: 'hevc4', name: '4 tiles of 1080p25 H.265 camera', file: 'camera_1080p25_hevc.flv', target: 24 },
];
// Short names for the streams (always looping): less to type into each tile's field.
const ALIASES = Object.fromEntries(ALL_CASES.map((c) => [c.key, c.file]));
const chosen = option('cases', '').split(',').filter(Boolean);
const CASES = chosen.length ? ALL_CASES.filter((c) => chosen.includes(c.key)) : ALL_CASES;
const programs = [[option('before', '') ? 'after' : 'this', option('program', builtApp)],
  ...(option('before', '') ? [['before', option('before', '')]] : [])];

const streams = await startServer({ aliases: ALIASES });
const xvfb = await startXvfb();

async function measure(program, c) {
  const app = await startApp(xvfb.display, {}, program);
  const wallLines = () => app.output.split('\n').filter((line) => line.includes('wall: pictures a second by tile:'));
  try {
    await openWallPage(xvfb.display, app);
    const fields = [[150, 377], [570, 377], [150, 742], [570, 742]];  // the tiles' address fields
    for (const [fx, fy] of fields) {
      x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, String(fx), String(fy), 'click', '1']);
      await sleep(1000);  // a busy web view takes a while to focus the field
      x(xvfb.display, 'xdotool', ['type', '--delay', '60', `${streams.ws}/live/${c.key}`]);
      x(xvfb.display, 'xdotool', ['key', 'Return']);
      await sleep(1000);
    }
    await until('four tiles playing', () => app.output.split('video info codec=').length - 1 >= 4, 120)
      .catch((error) => { throw new Error(`${error.message}\n${app.output.slice(-3000)}`); });
    await sleep(WARM_S * 1000);
    const before = wallLines().length;
    const [cpu, server] = await cpuShare([app.pid, xvfb.pid], SECONDS);
    await until('the wall\'s rates', () => wallLines().length > before, 15);
    const rates = wallLines().slice(before).map((line) => line.split(':').pop().trim().split(' ').map(Number));
    const drawn = app.output.split('\n').find((line) => line.includes('pictures are drawn')) || 'pictures: (not said)';
    return { rates, slowest: Math.min(...rates.flat()), cpu, server, drawn: drawn.slice(drawn.indexOf('pictures')).trim() };
  } finally {
    app.kill('SIGKILL');
    await sleep(1000);
  }
}

const results = {};
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of CASES) {
      for (const [label, program] of programs) (results[`${c.key}|${label}`] ||= []).push(await measure(program, c));
    }
  }
  say(`wall in the window (Xvfb 1280 x 1024, WebKitGTK): 4 tiles over WebSocket, a worker each; ${SECONDS} s after ` +
    `${WARM_S} s, median of ${ROUNDS} round(s) by the slowest tile; CPU in % of one core (2 cores = 200 %)`);
  for (const [label, program] of programs) say(`${label}: ${program}`);
  for (const c of CASES) {
    say(`== ${c.name} (${c.file})`);
    for (const [label] of programs) {
      const r = medianBy(results[`${c.key}|${label}`], (run) => run.slowest);
      say(`${label.padEnd(6)} ${r.drawn}`);
      for (const tiles of r.rates) say(`${label.padEnd(6)} pictures a second by tile: ${tiles.join(' ')}`);
      say(`${label.padEnd(6)} slowest tile ${r.slowest} pictures a second (aim ${c.target} or more) ` +
        `${r.slowest >= c.target ? 'PASS' : 'FAIL'}; CPU: lumoapp with WebKit ${r.cpu} %, Xvfb ${r.server} %`);
    }
  }
  saveReport();
} finally {
  xvfb.stop();
  streams.close();
}
process.exit(0);
