// Where the WASM path's drawing time goes without a GPU: the same 720p30 H.264
// playback on the main page with some of the renderer's WebGL calls made to do
// nothing, so the difference to the full case is what those calls cost each
// process. The page is told to draw with WebGL (here it would choose a 2D
// canvas). Rounds are interleaved (the machine's speed drifts); each case keeps
// its median by whole-browser CPU.
//   node bench/cpu/gl_share.mjs [--seconds 8] [--rounds 2] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { medianByCpu, pct, startCpuMeter } from '../lib/browser_cpu.mjs';
import { openMainPage, play, startBundleServer } from '../lib/main_page.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 8));
const ROUNDS = Number(option('rounds', 2));
const WARM_MS = 4000;

const gl = 'WebGL2RenderingContext.prototype';
const CASES = {
  'full': '',
  'no picture upload': `${gl}.texSubImage2D = function () {};`,
  'draw into 1 x 1 pixel': `{ const viewport = ${gl}.viewport; ${gl}.viewport = function () { viewport.call(this, 0, 0, 1, 1); }; }`,
  'no draw': `${gl}.drawArrays = function () {};`,
  'no upload, no draw': `${gl}.texSubImage2D = function () {}; ${gl}.drawArrays = function () {};`,
};

async function measure(browser, origin, address, initScript) {
  const page = await openMainPage(browser, origin, { initScript, pictures: 'webgl' });
  await page.evaluate(() => { window.shown = 0; player.on('picture', () => { window.shown++; }); });
  await play(page, address);
  await sleep(WARM_MS);
  const shown0 = await page.evaluate(() => window.shown);
  const stop = await startCpuMeter(page);
  await sleep(SECONDS * 1000);
  const shown1 = await page.evaluate(() => window.shown);
  const { cpu, wall } = await stop();
  await page.close();
  return { fps: (shown1 - shown0) / wall, cpu };
}

const streams = await startServer({});
const bundle = await startBundleServer();
const browser = await launchBrowser();
const address = `${streams.http}/live/bench_720p30_h264.flv?loop=1`;
const runs = {};
for (let round = 0; round < ROUNDS; round++) {
  for (const [name, script] of Object.entries(CASES)) (runs[name] ||= []).push(await measure(browser, bundle.origin, address, script));
}
say(`gl_share: 720p30 H.264 on the main page, WASM path, ${SECONDS} s per case after ${WARM_MS / 1000} s, ` +
  `median of ${ROUNDS} interleaved round(s); CPU in % of one core`);
say('case                     pictures/s  whole  renderer   gpu  other');
for (const name of Object.keys(CASES)) {
  const r = medianByCpu(runs[name]);
  say(`${name.padEnd(24)} ${r.fps.toFixed(1).padStart(10)}  ${pct(r.cpu.total)}  ${pct(r.cpu.renderer).padStart(8)}  ${pct(r.cpu.gpu)}  ${pct(r.cpu.other)}`);
}
saveReport();
await browser.close();
bundle.close();
streams.close();
process.exit(0);
