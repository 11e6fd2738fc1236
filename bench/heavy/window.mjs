// The 4K25 H.265 camera stream in the real window under Xvfb (WebKitGTK), on
// the worker path: the wall page's first tile plays it in its video worker,
// over WebSocket and over HTTP. Prints the tile's pictures a second (the
// wall's own log line, every 10 s) against the stream's 25, the frame threads
// the worker's decoder uses, and the CPU of the program with its WebKit
// processes and of the X server. With --before, a program built from an older
// bundle is measured in the same run, taking turns:
//   node bench/heavy/window.mjs [--seconds 20] [--rounds 1] [--before path/to/lumoapp] [--out file]
// (bash bench/heavy/before-window.sh DIST builds such a program from a web/dist folder.)
import { setTimeout as sleep } from 'node:timers/promises';
import { startServer } from '../../tools/stream-server/server.mjs';
import { builtApp, cpuShare, openWallPage, startApp, startXvfb, until, x } from '../../tests/e2e/xvfb.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 20));
const ROUNDS = Number(option('rounds', 1));
const BEFORE = option('before', '');
const WARM_S = 12;
const FIXTURE = 'camera_2160p25_hevc.flv';

const streams = await startServer({ aliases: { cam: FIXTURE } });
const xvfb = await startXvfb();

async function measure(program, scheme) {
  const app = await startApp(xvfb.display, {}, program);
  const wallLines = () => app.output.split('\n').filter((line) => line.includes('wall: pictures a second by tile:'));
  try {
    await openWallPage(xvfb.display, app);
    x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, '150', '377', 'click', '1']);  // the first tile's address
    await sleep(500);
    x(xvfb.display, 'xdotool', ['type', '--delay', '20', `${scheme === 'ws' ? streams.ws : streams.http}/live/cam?loop=1`]);
    x(xvfb.display, 'xdotool', ['key', 'Return']);
    await until('the tile playing', () => app.output.includes('video info codec='), 60)
      .catch((error) => { throw new Error(`${error.message}\n${app.output.slice(-3000)}`); });
    await sleep(WARM_S * 1000);
    const before = wallLines().length;
    const [program, server] = await cpuShare([app.pid, xvfb.pid], SECONDS);
    await until('the wall\'s rates', () => wallLines().length > before, 15);
    const rates = wallLines().slice(before).map((line) => Number(line.split(':').pop().trim().split(' ')[0]));
    const threads = app.output.split('\n').filter((line) => line.includes('video decoding with')).pop() || '';
    return { fps: Math.min(...rates), threads: Number(threads.match(/with (\d+) thread/)?.[1] || 0), program, server };
  } finally {
    app.kill('SIGKILL');
    await sleep(1000);
  }
}

const programs = [['after', builtApp], ...(BEFORE ? [['before', BEFORE]] : [])];
const results = {};
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const scheme of ['ws', 'http']) {
      for (const [name, program] of programs) {
        (results[`${name} ${scheme}`] ||= []).push(await measure(program, scheme));
      }
    }
  }
  say(`4K25 H.265 camera stream (${FIXTURE}) in the real window (Xvfb 1280 x 1024, WebKitGTK), the wall's first ` +
    `tile, decoded in its video worker; ${SECONDS} s after ${WARM_S} s, median of ${ROUNDS} round(s)`);
  for (const [key, runs] of Object.entries(results)) {
    const pick = (field) => medianBy(runs.map((r) => r[field]));
    say(`${key.padEnd(11)}: ${pick('fps').toFixed(1)} pictures a second (aim 24 or more), ${pick('threads')} decoding ` +
      `thread(s); CPU: lumoapp with WebKit ${pick('program')} %, Xvfb ${pick('server')} % (2 cores = 200 %)`);
  }
  saveReport();
} finally {
  xvfb.stop();
  streams.close();
}
process.exit(0);
