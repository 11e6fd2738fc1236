// Play -> first picture, and -> first moving picture (the second distinct
// one), at buffer 0 on the main page (WASM path), against mpegts.js at its
// low-delay settings (no stash buffer, latency chasing) in the same browser,
// on the same live stream. Rounds are interleaved and each side keeps its median.
//   node bench/first/run.mjs [--rounds 7] [--stream bench_720p30_h264.flv] [--out file]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { DECODE, openMainPage, startBundleServer } from '../lib/main_page.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const ROUNDS = Number(option('rounds', 7));
const STREAM = option('stream', 'bench_720p30_h264.flv');
// Nobody presses Play in the instant the page appears: both sides' pages get a
// second to load (ours finishes loading and warming up its decoders meanwhile).
const SETTLE_MS = 1000;

async function ours(browser, origin, address) {
  const page = await openMainPage(browser, origin, { decode: DECODE.WASM });
  await sleep(SETTLE_MS);
  await page.selectOption('#buffertime', '0');
  await page.fill('#url', address);
  const result = await page.evaluate(() => new Promise((resolve) => {
    let t0 = 0;
    const shown = [];
    player.on('picture', (pts) => {
      if (shown.length && shown[0].pts === pts) return;
      shown.push({ pts, at: performance.now() - t0 });
      if (shown.length === 2) resolve({ first: shown[0].at, moving: shown[1].at });
    });
    const play = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Play');
    t0 = performance.now();
    play.click();
  }));
  await page.close();
  return result;
}

async function peer(browser, origin, address) {
  const page = await browser.newPage();
  await page.goto(`${origin}/page.html?n=0&decoder=none`);
  await sleep(SETTLE_MS);
  const result = await page.evaluate((url) => new Promise((resolve) => {
    const video = document.body.appendChild(document.createElement('video'));
    video.muted = true;
    const t0 = performance.now();
    const player = mpegts.createPlayer({ type: 'flv', isLive: true, url },
      { enableWorker: true, enableStashBuffer: false, liveBufferLatencyChasing: true });
    player.attachMediaElement(video);
    player.load();
    video.play().catch(() => {});
    const shown = [];
    const frame = (now, meta) => {
      if (!shown.length || shown[0].media !== meta.mediaTime) shown.push({ media: meta.mediaTime, at: performance.now() - t0 });
      if (shown.length === 2) resolve({ first: shown[0].at, moving: shown[1].at });
      else video.requestVideoFrameCallback(frame);
    };
    video.requestVideoFrameCallback(frame);
  }), address);
  await page.close();
  return result;
}

const streams = await startServer({});
const bundle = await startBundleServer();
const peerServer = await serveFolders({ '/dist/': 'web/dist', '/mpegts/': 'node_modules/mpegts.js/dist', '/': 'bench/multiview' });
const browser = await launchBrowser();
const address = `${streams.http}/live/${STREAM}?loop=1`;
const runs = { ours: [], peer: [] };
for (let round = 0; round < ROUNDS; round++) {
  runs.ours.push(await ours(browser, bundle.origin, address));
  runs.peer.push(await peer(browser, peerServer.origin, address));
}
const rounds = (side, key) => runs[side].map((r) => Math.round(r[key])).join(' ');
const median = (side, key) => medianBy(runs[side].map((r) => r[key]));
say(`first picture: Play -> first picture and -> first moving picture at buffer 0, ${STREAM} live over HTTP, ` +
  `headless Chromium, median of ${ROUNDS} interleaved rounds`);
for (const [key, label] of [['first', 'first picture'], ['moving', 'first moving picture']]) {
  say(`${label}:`);
  say(`  ours (main page, WASM)                      ${Math.round(median('ours', key))} ms  (rounds: ${rounds('ours', key)})`);
  say(`  mpegts.js (no stash buffer, latency chasing) ${Math.round(median('peer', key))} ms  (rounds: ${rounds('peer', key)})`);
  say(`  ours / mpegts.js ${(median('ours', key) / median('peer', key)).toFixed(2)}`);
}
say(`first picture against the aim of 120 ms: ${(median('ours', 'first') / 120).toFixed(2)}`);
saveReport();
await browser.close();
peerServer.close();
bundle.close();
streams.close();
process.exit(0);
