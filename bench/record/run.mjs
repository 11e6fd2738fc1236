// A long recording at 8 Mbit/s, made faster than it plays: a loopback server
// sends `--minutes` of stream (bench_720p30_h264.flv looped, each picture
// padded to 8 Mbit/s with an H.264 filler unit, which decoders skip) up to
// `--speed` (20) times faster than it plays; the main page plays it and
// records all of it. While it runs, every half second: the core's memory, the page's JS heap (after a
// collection, every 5 s) and the resident memory of all the browser's
// processes. At the end FFmpeg reads the file and decodes all of it with
// -xerror. Each peak is printed against its limit, for this build and, with
// --before, for an older bundle server (the older build kept the whole file
// in core memory).
// --into file (the default): the recording starts from a click and goes into
// the file a save picker hands out, as the player does where the web view
// has one; headless Chromium cannot answer the picker's dialog, so the picker
// here gives a file of the page's private file system, through the engine's
// own writable file stream, in a profile on disk as a person's is.
// --into download: the file is a Blob saved through a download, in the
// browser's throw-away profile (what an older build does).
//   node bench/record/run.mjs [--minutes 60] [--speed 20] [--into file|download] [--before PROGRAM] [--out FILE]
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, launchBrowserWithProfile, root, startBundleServer } from '../../tests/e2e/browser.mjs';
import { openMainPage, play } from '../lib/main_page.mjs';
import { ffmpegBin } from '../../tests/fixtures/ffmpeg.mjs';
import { option, say, saveReport } from '../lib/report.mjs';

const minutes = Number(option('minutes', '60'));
const before = option('before', '');
const into = option('into', 'file');
const speed = Number(option('speed', 20));
const BITS_PER_S = 8e6;
const FPS = 30;
// Limits: what the core and the page may grow by while recording, whatever the length.
const CORE_LIMIT_MIB = 32;
const HEAP_LIMIT_MIB = 32;
const PAGE_LIMIT_MIB = 128;  // the core's limit, the heap's and what the web view's own buffers take
const MiB = 1048576;

// The fixture's tags: { type, ts, body }.
function tagsOf(file) {
  const b = readFileSync(file);
  const tags = [];
  for (let at = 13; at + 11 <= b.length;) {
    const size = b.readUIntBE(at + 1, 3);
    const ts = b.readUIntBE(at + 4, 3) | (b[at + 7] << 24);
    tags.push({ type: b[at], ts, body: b.subarray(at + 11, at + 11 + size) });
    at += 11 + size + 4;
  }
  return { header: b.subarray(0, 13), tags };
}

function tag(type, ts, body) {
  const head = Buffer.alloc(11);
  head[0] = type;
  head.writeUIntBE(body.length, 1, 3);
  head.writeUIntBE(ts & 0xffffff, 4, 3);
  head[7] = (ts >>> 24) & 0xff;
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(body.length + 11);
  return [head, body, tail];
}

// An H.264 filler unit (type 12) of `n` bytes with its 4-byte length.
function filler(n) {
  const unit = Buffer.alloc(4 + n, 0xff);
  unit.writeUInt32BE(n);
  unit[4] = 12;
  unit[4 + n - 1] = 0x80;
  return unit;
}

// Serves the long stream once: the first loop as fast as the socket takes it,
// the rest, once recording, at most `speed` times faster than it plays (the
// page writes a chosen file at some tens of MB/s; sent faster, what waits to
// be written piles up in the page: a measure of the benchmark's haste, not of
// a recording, which comes at 1 MB/s).
async function startSource() {
  const { header, tags } = tagsOf(path.join(root, 'build/fixtures/bench_720p30_h264.flv'));
  const loopMs = tags[tags.length - 1].ts + 1000 / FPS;
  const perPicture = BITS_PER_S / 8 / FPS;
  let sent = 0;
  let paced = null;
  let done = null;
  let go = null;
  const recording = new Promise((resolve) => { go = resolve; });
  const finished = new Promise((resolve) => { done = resolve; });
  const server = http.createServer(async (req, res) => {
    res.writeHead(200, { 'Content-Type': 'video/x-flv', 'Access-Control-Allow-Origin': '*',
      'Cross-Origin-Resource-Policy': 'cross-origin' });
    const write = (parts) => {
      let ok = true;
      for (const p of parts) { ok = res.write(p) && ok; sent += p.length; }
      return ok ? null : new Promise((resolve) => res.once('drain', resolve));
    };
    write([header]);
    for (let loop = 0; loop * loopMs < minutes * 60000 && !res.destroyed; loop++) {
      if (loop === 1) {
        await recording;  // the first loop plays; the rest comes once the recording runs
        paced = { at: Date.now(), sent };
      }
      for (const t of tags) {
        const configuration = (t.type === 9 && t.body[1] === 0) || (t.type === 8 && t.body[1] === 0);
        if (loop > 0 && (t.type === 18 || configuration)) continue;
        let body = t.body;
        if (t.type === 9 && t.body[1] === 1) body = Buffer.concat([t.body, filler(Math.max(8, perPicture - t.body.length - 4))]);
        const ahead = paced && (sent - paced.sent) / (speed * BITS_PER_S / 8) * 1000 - (Date.now() - paced.at);
        if (ahead > 20) await sleep(ahead);
        const waiting = write(tag(t.type, Math.round(t.ts + loop * loopMs), body));
        if (waiting) await waiting;
      }
    }
    res.end(() => done(sent));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { address: `http://127.0.0.1:${server.address().port}/long.flv`, finished, close: () => server.close(),
    sent: () => sent, release: go };
}

// Resident memory of this process's descendants (the browser's processes), in
// MiB: the largest renderer (the page's process: its JS heap, array buffers
// and the core's memory) and all the others together (where Chromium keeps
// blob data until it moves it to disk).
function browserRss() {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try { parents.set(pid, readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]); } catch { /* gone */ }
  }
  const ours = (pid) => { for (let p = pid; p && p !== '1'; p = parents.get(p)) if (p === String(process.pid)) return true; return false; };
  const out = { renderer: 0, others: 0 };
  for (const pid of parents.keys()) {
    if (pid === String(process.pid) || !ours(pid)) continue;
    try {
      const mib = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)?.[1] || 0) / 1024;
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) out.renderer = Math.max(out.renderer, mib);
      else out.others += mib;
    } catch { /* gone */ }
  }
  return out;
}
const maxRss = (a, b) => ({ renderer: Math.max(a.renderer, b.renderer), others: Math.max(a.others, b.others) });

// The largest file below `dir`.
function largestFile(dir) {
  let best = { file: '', size: -1 };
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const { size } = statSync(file);
    if (size > best.size) best = { file, size };
  }
  return best.file;
}

async function measure(program, label, into) {
  const bundle = await startBundleServer(program);
  const source = await startSource();
  const profile = into === 'file' ? mkdtempSync(path.join(os.tmpdir(), 'lumo-record-profile-')) : '';
  const browser = profile ? await launchBrowserWithProfile(profile) : await launchBrowser();
  const result = { label, into };
  try {
    const page = await openMainPage(browser, bundle.origin);
    const cdp = await page.context().newCDPSession(page);
    const coreBytes = () => page.evaluate(() => (player.core.heap ? player.core.heap() : player.core).HEAPU8.length);
    await page.evaluate(() => player.setReconnect && player.setReconnect(false));
    const heapNow = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize / MiB;
    };
    await play(page, source.address);
    await page.waitForFunction(() => window.player && player.core, undefined, { timeout: 30000 });
    await page.waitForFunction(() => Number(document.getElementById('fps1')?.textContent) > 0, undefined, { timeout: 30000 });
    const start = { core: await coreBytes() / MiB, heap: await heapNow(), rss: browserRss() };
    let recordStatus;
    if (into === 'file') {
      await page.evaluate(() => {
        window.showSaveFilePicker = async (options) => (await navigator.storage.getDirectory())
          .getFileHandle(options.suggestedName, { create: true });
        const button = document.createElement('button');
        button.id = 'record';
        button.textContent = 'Record';
        button.onclick = () => { window.recordStatus = player.startRecord('long.mp4'); };
        document.body.prepend(button);
      });
      await page.click('#record');
      recordStatus = await page.evaluate(() => window.recordStatus);
    } else {
      recordStatus = await page.evaluate(() => player.startRecord('long.mp4'));
    }
    const began = Date.now();
    source.release();
    const peak = { ...start };
    let ended = false;
    source.finished.then(() => { ended = true; });
    for (let tick = 0; !ended; tick++) {
      await sleep(500);
      peak.core = Math.max(peak.core, await coreBytes() / MiB);
      peak.rss = maxRss(peak.rss, browserRss());
      if (tick % 10 === 0) peak.heap = Math.max(peak.heap, await heapNow());
    }
    // The last chunks reach the core: the page hears the stream end.
    while (!page.said.some((line) => line.startsWith('player on error'))) await sleep(200);
    const streamSeconds = (Date.now() - began) / 1000;
    let file = path.join(root, 'build/artifacts', `record-${label}.mp4`);
    rmSync(file, { force: true });
    const saved = into === 'file' ? null : page.waitForEvent('download', { timeout: 600000 });
    const stopped = await page.evaluate(() => player.stopRecord());
    let probe = 'no file';
    try {
      if (saved) {
        await (await saved).saveAs(file);
      } else {
        // The chosen file is complete once its stream is closed: it then has its size.
        const size = () => page.evaluate(async () => (await (await (await navigator.storage.getDirectory())
          .getFileHandle('long.mp4')).getFile()).size);
        for (let i = 0; i < 1200 && !(await size()); i++) await sleep(500);
      }
      peak.heap = Math.max(peak.heap, await heapNow());
      peak.rss = maxRss(peak.rss, browserRss());
      result.seconds = (Date.now() - began) / 1000;
      if (!saved) {
        await browser.close();
        file = largestFile(profile);
      }
      const info = JSON.parse(execFileSync(path.join(ffmpegBin, 'ffprobe'), ['-v', 'error', '-show_entries',
        'format=duration,size', '-of', 'json', file], { encoding: 'utf8' })).format;
      probe = `${(Number(info.size) / MiB).toFixed(0)} MiB, ${(Number(info.duration) / 60).toFixed(1)} min per ffprobe`;
      result.sizeMiB = statSync(file).size / MiB;
      const decodeStart = Date.now();
      try {
        execFileSync(path.join(ffmpegBin, 'ffmpeg'), ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-'],
          { stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 1 << 26 });
        probe += `; ffmpeg -xerror decoded all of it in ${((Date.now() - decodeStart) / 1000).toFixed(0)} s`;
      } catch (error) {
        probe += `; ffmpeg -xerror FAILED: ${String(error.stderr || error.message).split('\n')[0]}`;
      }
      rmSync(file, { force: true });
    } catch (error) {
      probe = `no playable file (${String(error.message).split('\n')[0]})`;
    }
    Object.assign(result, { start, peak, streamSeconds, probe, recordStatus, stopped,
      streamMiB: source.sent() / MiB, streamMinutes: minutes });
  } finally {
    await browser.close();
    bundle.close();
    source.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
  }
  return result;
}

const f = (v) => v.toFixed(1);
say(`record: ${minutes} min of an 8 Mbit/s stream (720p30 H.264 + AAC, padded), sent at most ${speed}x faster than it plays; ` +
  'the main page plays and records it all (headless Chromium)');
const runs = [await measure(undefined, 'this build', into)];
if (before) runs.push(await measure(before, 'before', 'download'));
for (const r of runs) {
  const coreGrowth = r.peak.core - r.start.core;
  const heapGrowth = r.peak.heap - r.start.heap;
  say(`${r.label}, into a ${r.into === 'file' ? 'chosen file (file stream)' : 'download (Blob)'}: ${f(r.streamMiB)} MiB of ` +
    `stream in ${f(r.streamSeconds)} s (${f(r.streamMinutes * 60 / r.streamSeconds)}x real time), the file complete ` +
    `${Number.isFinite(r.seconds) ? `${f(r.seconds)} s after the start` : 'never'}; saved file: ${r.probe}`);
  say(`  core memory ${f(r.start.core)} -> peak ${f(r.peak.core)} MiB: grew ${f(coreGrowth)} MiB, ` +
    `${f(coreGrowth / CORE_LIMIT_MIB)} x the limit of ${CORE_LIMIT_MIB} MiB`);
  say(`  page JS heap ${f(r.start.heap)} -> peak ${f(r.peak.heap)} MiB: grew ${f(heapGrowth)} MiB, ` +
    `${f(heapGrowth / HEAP_LIMIT_MIB)} x the limit of ${HEAP_LIMIT_MIB} MiB`);
  const pageGrowth = r.peak.rss.renderer - r.start.rss.renderer;
  say(`  page's process (renderer) resident ${f(r.start.rss.renderer)} -> peak ${f(r.peak.rss.renderer)} MiB: grew ` +
    `${f(pageGrowth)} MiB, ${f(pageGrowth / PAGE_LIMIT_MIB)} x the limit of ${PAGE_LIMIT_MIB} MiB`);
  say(`  the browser's other processes resident ${f(r.start.rss.others)} -> peak ${f(r.peak.rss.others)} MiB`);
}
saveReport();
process.exit(0);
