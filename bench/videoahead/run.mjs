// Video stamped an hour ahead of its audio (the stream server's videoahead
// fault: two clocks in one source), 720p30 H.264 + AAC at 2.6 Mbit/s, on the
// main page in headless Chromium for `--seconds`: the most the video queue
// held. The page tells neither build's queue bytes; they are read two ways:
// the core's memory growth (memory only grows, and while video waits the
// queue is what takes it; the first MiB fill the room the core had), and
// what came in against what went out since the fault: the video's bytes
// received (the fixture's video rate; it is sent live) and the share of its
// pictures released (the `fps` of the statistics, against 30 a second). The
// queue's time (`buf`) is no measure: the hour ahead counts in it. This build's bundle files and, with --before DIST,
// an older build's, one after the other, served alike.
//   node bench/videoahead/run.mjs [--seconds 150] [--rounds 1] [--before /work/before/web/dist] [--out FILE]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root } from '../../tests/e2e/browser.mjs';
import { parseFlv } from '../../tools/stream-server/flv.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { openMainPage, play } from '../lib/main_page.mjs';
import { medianBy, option, saveReport, say } from '../lib/report.mjs';

const SECONDS = Number(option('seconds', 150));
const FPS = 30;
const LEAD_S = 3;  // the fault begins this long after Play
const ROUNDS = Number(option('rounds', 1));
const before = option('before', '');
const AHEAD_MS = 3600 * 1000;
const BOUND_MIB = 32;  // this build's bound of a video queue
const MiB = 1048576;

const FIXTURE = 'bench_720p30_h264.flv';
const videoTags = parseFlv(readFileSync(path.join(root, 'build/fixtures', FIXTURE))).tags.filter((t) => t.type === 9);
const videoBytesPerSecond = videoTags.reduce((sum, t) => sum + t.bytes.length, 0) /
  ((videoTags[videoTags.length - 1].ts - videoTags[0].ts) / 1000 + 1 / FPS);

const streams = await startServer({});
const builds = [{ label: 'this build', dist: 'web/dist' }, ...(before ? [{ label: 'before', dist: before }] : [])];
for (const build of builds) build.server = await serveFolders({ '/': build.dist });

async function measure(build) {
  const browser = await launchBrowser();
  try {
    const page = await openMainPage(browser, build.server.origin);
    await page.evaluate(() => {
      window.ahead = [];
      player.on('stats', (s) => window.ahead.push({ at: Date.now(), buf: s.buf, vbps: s.vbps, fps: s.fps,
        core: (player.core.heap ? player.core.heap() : player.core).HEAPU8.length }));
    });
    const start = await page.evaluate(() => (player.core.heap ? player.core.heap() : player.core).HEAPU8.length);
    const fault = Date.now() + LEAD_S * 1000;
    await play(page, `${streams.http}/live/${FIXTURE}?loop=1&faults=videoahead@${fault}+${AHEAD_MS}`);
    await sleep(SECONDS * 1000);
    const seconds = await page.evaluate(() => window.ahead);
    const after = seconds.filter((s) => s.at >= fault + 1000);
    const warnings = page.said.filter((line) => /clocksApart|queueFull|ahead of audio|queue is full/.test(line))
      .map((line) => line.split(' ').slice(0, 12).join(' '));
    return { growth: (Math.max(start, ...seconds.map((s) => s.core)) - start) / MiB,
      received: (after.length * videoBytesPerSecond) / MiB,
      released: after.reduce((sum, s) => sum + s.fps, 0), arrived: after.length * FPS,
      warnings };
  } finally {
    await browser.close();
  }
}

say(`video stamped ${AHEAD_MS / 3600000} h ahead of its audio, 720p30 H.264 + AAC over HTTP, ${SECONDS} s on the main page ` +
  `(headless Chromium, WASM decoding), ${ROUNDS} round(s) per build`);
const results = new Map(builds.map((b) => [b.label, []]));
for (let round = 0; round < ROUNDS; round++) {
  for (const build of builds) results.get(build.label).push(await measure(build));
}
const f = (v) => v.toFixed(1);
const line = {};
for (const build of builds) {
  const r = medianBy(results.get(build.label), (x) => x.growth);
  line[build.label] = r;
  say(`${build.label}: the core's memory grew ${f(r.growth)} MiB; since the fault ${f(r.received)} MiB of video came in ` +
    `and ${r.released} of its ${r.arrived} pictures went out; ` +
    `said: ${r.warnings.join(' | ') || 'nothing'}`);
}
if (before) {
  const a = line['this build'];
  const b = line.before;
  const held = (r) => r.received * Math.max(0, 1 - r.released / r.arrived);
  say(`video queue peak, before -> this build: ${f(b.growth)} -> ${f(a.growth)} MiB by the core's memory growth; ` +
    `${f(held(b))} -> ${f(held(a))} MiB by what came in and did not go out; this build's bound ${BOUND_MIB} MiB`);
}
saveReport();
for (const build of builds) build.server.close();
streams.close();
process.exit(0);
