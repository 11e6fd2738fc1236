// The wall page in the real window under Xvfb: four 720p30 H.264 tiles over
// WebSocket, each decoding in its video worker. Prints each tile's pictures a
// second (the wall's own log line, every 10 s) against the stream's 30, the way
// the pictures are drawn, and the CPU of the program with its WebKit processes
// and of the X server.
// --program measures another build of the window program (an older bundle's:
// bench/heavy/before-window.sh) the same way.
//   node bench/wall/run.mjs [--seconds 20] [--program PATH] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { startServer } from '../../tools/stream-server/server.mjs';
import { cpuShare, startApp, startXvfb, until, x } from '../../tests/e2e/xvfb.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 20));
const WARM_S = 12;
const TARGET = 29;

const streams = await startServer({});
const xvfb = await startXvfb();
const programPath = option('program', '');
const app = programPath ? await startApp(xvfb.display, {}, programPath) : await startApp(xvfb.display);
const wallLines = () => app.output.split('\n').filter((line) => line.includes('wall: pictures a second by tile:'));
try {
  x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, '450', '722', 'click', '1']);  // MORE: Wall
  await until('the wall page', () => app.output.split('LumoPlayer.js init').length > 2);
  await sleep(1500);
  const fields = [[150, 377], [570, 377], [150, 742], [570, 742]];  // the tiles' address fields
  for (const [fx, fy] of fields) {
    x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, String(fx), String(fy), 'click', '1']);
    await sleep(500);
    x(xvfb.display, 'xdotool', ['type', '--delay', '20', `${streams.ws}/live/bench_720p30_h264.flv?loop=1`]);
    x(xvfb.display, 'xdotool', ['key', 'Return']);
  }
  await until('four tiles playing', () => app.output.split('video info codec=').length - 1 >= 4, 120)
    .catch((error) => { throw new Error(`${error.message}\n${app.output.slice(-3000)}`); });
  await sleep(WARM_S * 1000);
  const before = wallLines().length;
  const [program, server] = await cpuShare([app.pid, xvfb.pid], SECONDS);
  await until('the wall\'s rates', () => wallLines().length > before, 15);
  const rates = wallLines().slice(before).map((line) => line.split(':').pop().trim().split(' ').map(Number));
  const worst = rates.map((tiles) => Math.min(...tiles));
  const drawn = app.output.split('\n').find((line) => line.includes('pictures are drawn')) || 'pictures: (not said)';
  say(`wall in the window (Xvfb 1280 x 1024, WebKitGTK): 4 tiles of 720p30 H.264 over WebSocket, a worker each; ` +
    `${SECONDS} s after ${WARM_S} s`);
  say(drawn.trim());
  for (const tiles of rates) say(`pictures a second by tile: ${tiles.join(' ')}`);
  say(`slowest tile ${Math.min(...worst)} pictures a second (aim ${TARGET} or more); CPU: lumoapp with WebKit ` +
    `${program} %, Xvfb ${server} % of one core (2 cores = 200 %)`);
  saveReport();
} finally {
  app.kill('SIGKILL');
  xvfb.stop();
  streams.close();
}
process.exit(0);
