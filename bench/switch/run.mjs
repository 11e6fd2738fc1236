// How long the picture stays still when a tile switches between a camera's
// light and full streams (startStreams: the view made large, then small),
// against the same player started afresh on the full stream (Stop, then
// Play -> first picture), in the same run: a switch is a start of the other
// stream, and should cost no more than one. Page decoder and video worker, at
// buffer 0 and 500 ms; rounds interleaved, medians kept.
//   node bench/switch/run.mjs [--rounds 7] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const ROUNDS = Number(option('rounds', 7));
const SETTLE_MS = 1500;  // between measurements: the stream plays on
const SIZES = { large: ['960px', '540px'], small: ['640px', '360px'] };  // of a 1000 x 800 window

const streams = await startServer({});
const pages = await serveFolders({ '/dist/': 'web/dist', '/': 'tests/e2e/pages' });
const browser = await launchBrowser();
const light = `${streams.ws}/live/camera_light.flv?loop=1`;
const full = `${streams.ws}/live/camera_full.flv?loop=1`;

// Milliseconds from resizing the view to the other stream's first picture.
const switchTo = (page, size) => page.evaluate(([width, height]) => new Promise((resolve) => {
  const t0 = performance.now();
  player.on('streamShown', function shown() {
    player.off('streamShown', shown);
    resolve(performance.now() - t0);
  });
  Object.assign(document.getElementById('video1').style, { width, height });
}), size);

// Milliseconds from a fresh start on `address` to its first picture.
const freshStart = (page, address) => page.evaluate((url) => new Promise((resolve) => {
  player.stop();
  const t0 = performance.now();
  player.on('picture', function first() {
    player.off('picture', first);
    resolve(performance.now() - t0);
  });
  player.start(url);
}), address);

const cases = [];
for (const worker of ['0', '1']) for (const buffer of ['0', '500']) cases.push({ worker, buffer, switch: [], start: [] });
for (const entry of cases) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  const query = new URLSearchParams({ worker: entry.worker, buffer: entry.buffer, pictures: '2d', stream: light, full });
  await page.goto(`${pages.origin}/player.html?${query}`);
  await page.waitForFunction(() => window.pictures > 25, undefined, { timeout: 30000 });
  for (let round = 0; round < ROUNDS; round++) {
    entry.switch.push(await switchTo(page, SIZES.large));
    await sleep(SETTLE_MS);
    entry.switch.push(await switchTo(page, SIZES.small));
    await sleep(SETTLE_MS);
    entry.start.push(await freshStart(page, full));
    await sleep(SETTLE_MS);
    await page.evaluate((url) => {  // the pair again, small: light
      player.stop();
      player.startStreams(url.light, url.full);
    }, { light, full });
    await page.waitForFunction(() => player.shownStream === 'light', undefined, { timeout: 30000 });
    await sleep(SETTLE_MS);
  }
  await page.close();
}

say(`stream switch: the picture held still from the view's resize to the other stream's first picture, ` +
  `against a fresh start's Play -> first picture; camera_light/camera_full over WebSocket, headless Chromium, ` +
  `median of ${ROUNDS} rounds (two switches each)`);
for (const entry of cases) {
  const still = medianBy(entry.switch);
  const start = medianBy(entry.start);
  say(`  ${entry.worker === '1' ? 'worker' : 'page  '} buffer ${entry.buffer.padStart(3)} ms: switch ${Math.round(still)} ms, ` +
    `fresh start ${Math.round(start)} ms, switch / start ${(still / start).toFixed(2)}`);
}
saveReport();
await browser.close();
pages.close();
streams.close();
process.exit(0);
