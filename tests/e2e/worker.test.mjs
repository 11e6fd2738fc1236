// Worker decoding in Chromium: the worker's pictures are FFmpeg's, every
// picture shown came from it, one worker per player however often it
// restarts, none once the player is destroyed, and a worker that cannot load
// leaves the sound playing.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { collectLog, logged, root, startPlayerPages } from './browser.mjs';
import { ffmpegBin } from '../fixtures/ffmpeg.mjs';

// FFmpeg's pictures of a fixture as SHA-256 of the packed 8-bit planes, in output order.
function ffmpegHashes(fixture) {
  const file = path.join(root, 'build/fixtures', fixture);
  const [width, height] = execFileSync(path.join(ffmpegBin, 'ffprobe'), ['-v', 'error', '-select_streams', 'v',
    '-show_entries', 'stream=width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split(',').map(Number);
  const raw = execFileSync(path.join(ffmpegBin, 'ffmpeg'), ['-v', 'error', '-i', file, '-map', '0:v',
    '-fps_mode', 'passthrough', '-pix_fmt', 'yuv420p', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 30 });
  const size = (width * height * 3) / 2;
  const hashes = [];
  for (let at = 0; at + size <= raw.length; at += size) {
    hashes.push(createHash('sha256').update(raw.subarray(at, at + size)).digest('hex'));
  }
  return hashes;
}

// Watches the page's workers: each picture reply is hashed (its planes follow a
// 36-byte header: core/video/worker/worker_message.h) and its time kept, and
// the workers alive are counted.
function watchWorkers() {
  const Native = window.Worker;
  window.workerHashes = [];
  window.workerPts = [];
  window.workersAlive = 0;
  window.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      window.workersAlive++;
      this.addEventListener('message', ({ data }) => {
        if (!data.reply || data.reply.byteLength < 36) return;  // a one-byte reply says why no picture came
        window.workerPts.push(Number(new DataView(data.reply).getBigInt64(24)));
        const planes = new Uint8Array(data.reply).slice(36);
        const at = window.workerHashes.push(null) - 1;
        crypto.subtle.digest('SHA-256', planes).then((digest) => {
          window.workerHashes[at] = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
        });
      });
    }
    terminate() {
      window.workersAlive--;
      super.terminate();
    }
  };
}

test('worker decoding', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);

  async function open(stream, { route, pictures = 'auto' } = {}) {
    const page = collectLog(await browser.newPage());
    await page.addInitScript(watchWorkers);
    if (route) await route(page);
    await page.goto(`${origin}/player.html?worker=1&pictures=${pictures}&stream=${encodeURIComponent(stream)}`);
    await page.waitForFunction(() => window.player, undefined, { timeout: 15000 });
    return page;
  }

  // A page of a machine with `cores` whose pool's workers run `prelude` on
  // each message they post (`message`), before posting it.
  async function openWall(cores, prelude) {
    const page = collectLog(await browser.newPage());
    await page.addInitScript((n) => Object.defineProperty(navigator, 'hardwareConcurrency', { get: () => n }), cores);
    await page.route('**/LumoPlayerWorker.min.js', (route) => route.fulfill({
      contentType: 'text/javascript',
      body: `const post = self.postMessage.bind(self);
        self.postMessage = (message, transfer) => {
          ${prelude}
          post(message, transfer);
        };
        importScripts('${origin}/dist/LumoPlayerWorker.min.js?real=1');`,
    }));
    return page;
  }

  // Worker players, one a stream, their pictures counted in window.shown and
  // their skipped pictures in window.skipped, tile by tile.
  async function playTiles(page, addresses) {
    await page.goto(`${origin}/player.html?worker=1&pictures=webgl&stream=${encodeURIComponent(addresses[0])}`);
    await page.waitForFunction(() => window.player, undefined, { timeout: 15000 });
    await page.evaluate((others) => {
      window.shown = [0];
      window.skipped = [0];
      const count = (tile, i) => {
        tile.on('picture', () => { window.shown[i]++; });
        tile.on('stats', (stats) => { window.skipped[i] += stats.skipped; });
      };
      count(player, 0);
      others.forEach((stream, i) => {
        const canvas = document.createElement('canvas');
        canvas.id = `tile${i}`;
        canvas.style.cssText = 'width: 320px; height: 180px';
        document.body.append(canvas);
        const tile = new LumoPlayer();
        tile.useWorker();
        tile.setView(canvas.id);
        tile.setBufferTime('300');
        window.shown.push(0);
        window.skipped.push(0);
        count(tile, i + 1);
        tile.start(stream);
      });
    }, addresses.slice(1));
  }

  for (const [fixture, heldBack] of [['h264_bframes.flv', 2], ['hevc_aac.flv', 0]]) {
    await t.test(`${fixture}: the worker's pictures are FFmpeg's, and only they are shown`, async () => {
      const expected = ffmpegHashes(fixture);
      // Drawn with WebGL, the worker sends the planes as decoded.
      const page = await open(`${streams.http}/live/${fixture}`, { pictures: 'webgl' });
      // Pictures the decoder skipped while behind (its start is slow) are counted in the stats.
      await page.evaluate(() => {
        window.skipped = 0;
        player.on('stats', (s) => { window.skipped += s.skipped; });
      });
      await page.waitForFunction((n) => window.workerHashes.length + window.skipped >= n &&
        !window.workerHashes.includes(null), expected.length - heldBack, { timeout: 30000 }).catch(() => {});
      const { hashes, decoded, shown, skipped } = await page.evaluate(() => ({
        hashes: window.workerHashes, decoded: window.workerPts, shown: window.shownPts, skipped: window.skipped }));
      assert.ok(hashes.length + skipped >= expected.length - heldBack,
        `${hashes.length} of ${expected.length} pictures, ${skipped} skipped\n${page.log.slice(-10).join('\n')}`);
      assert.ok(skipped <= expected.length / 4, `${skipped} skipped`);
      // In FFmpeg's order, with none changed: those skipped are left out.
      let from = 0;
      for (const [i, hash] of hashes.entries()) {
        from = expected.indexOf(hash, from) + 1;
        assert.ok(from > 0, `picture ${i} is one of FFmpeg's, in its order`);
      }
      // Late pictures may be skipped, but none is shown that the worker did not decode.
      assert.ok(shown.length > 0);
      let next = 0;
      for (const pts of shown) {
        next = decoded.indexOf(pts, next) + 1;
        assert.ok(next > 0, `picture ${pts} was shown in order and came from the worker`);
      }
      assert.ok(page.log.includes('LumoPlayer.js use Worker'), page.log.join('\n'));
      await page.close();
    });
  }

  // Three players on a page of a 2-core machine share two workers. The
  // workers' load reports are made to say that a worker with two decoders is
  // full, so the pool moves one of them to the other worker at its next key
  // picture, and back some seconds later: every decoder's pictures are still
  // FFmpeg's, in its order, whichever worker decoded them.
  await t.test('the page\'s players share the pool: moved between workers, each decoder\'s pictures are FFmpeg\'s', async () => {
    const fixtures = ['h264_aac.flv', 'hevc_aac.flv', 'quads_aac.flv'];
    const expected = fixtures.map(ffmpegHashes);
    const page = await openWall(2, `if (message && message.load && message.load.decoders.length >= 2) {
      message.load.busy = message.load.span;
    }`);
    await page.addInitScript(() => {
      // Each picture reply, hashed under the decoder its call was made for.
      const Native = window.Worker;
      window.decoderHashes = {};
      window.Worker = class extends Native {
        constructor(...args) {
          super(...args);
          const decoderOfCall = new Map();
          const post = this.postMessage.bind(this);
          this.postMessage = (message, transfer) => {
            if (message && message.id) decoderOfCall.set(message.id, message.decoder);
            post(message, transfer);
          };
          this.addEventListener('message', ({ data }) => {
            if (!data.reply || data.reply.byteLength < 36) return;
            const decoder = decoderOfCall.get(data.id);
            const hashes = (window.decoderHashes[decoder] ||= []);
            const at = hashes.push(null) - 1;
            crypto.subtle.digest('SHA-256', new Uint8Array(data.reply).slice(36)).then((digest) => {
              hashes[at] = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
            });
          });
        }
      };
    });
    await playTiles(page, fixtures.map((f) => `${streams.http}/live/${f}?loop=1`));
    const moves = () => page.log.filter((line) => line.includes('moved to another worker')).length;
    const deadline = Date.now() + 40000;
    while (moves() < 2 && Date.now() < deadline) await page.waitForTimeout(250);
    assert.ok(moves() >= 2, `decoders moved ${moves()} times\n${page.log.slice(-20).join('\n')}`);
    const shownAtMoves = await page.evaluate(() => [...window.shown]);
    await page.waitForTimeout(2000);
    const { hashes, shown } = await page.evaluate(() => ({ hashes: window.decoderHashes, shown: window.shown }));
    shown.forEach((n, i) => assert.ok(n > shownAtMoves[i] + 20, `player ${i} shows pictures on: ${shownAtMoves[i]} -> ${n}`));
    assert.equal(page.workers().length, 2);
    const decoders = Object.values(hashes);
    assert.equal(decoders.length, 3);
    for (const [d, list] of decoders.entries()) {
      const done = list.filter((h) => h);
      // Which fixture this decoder plays, by its first picture; then each
      // picture follows in FFmpeg's order, the file starting over when it loops.
      const fixture = expected.findIndex((e) => e.includes(done[0]));
      assert.ok(fixture >= 0, `decoder ${d}: its first picture is one of FFmpeg's`);
      const want = expected[fixture];
      let from = 0;
      for (const [i, hash] of done.entries()) {
        let at = want.indexOf(hash, from);
        if (at < 0 && want.indexOf(hash) < 3) at = want.indexOf(hash);  // the loop began again
        assert.ok(at >= 0, `${fixtures[fixture]}: picture ${i} of ${done.length} is FFmpeg's, in its order`);
        from = at + 1;
      }
      assert.ok(done.length > want.length / 2, `${fixtures[fixture]}: ${done.length} pictures decoded`);
    }
    await page.close();
  });

  // Two full workers of a 2-core page, three tiles: the one that hosts the
  // first tile's decoder (and the third's) says it shed three quarters of its
  // pictures (as a worker does that shares its core with the page's thread),
  // the other, with one decoder, that it was the busier: the pool moves a
  // decoder from the first to it (whether one moves back is the rule's table
  // in tests/web/decoding-pool.test.mjs: a slow machine's own shedding adds here).
  await t.test('a worker that sheds more than the other gives it a decoder', async () => {
    const page = await openWall(2, `if (message && message.load) {
      message.load.busy = message.load.span * (message.load.decoders.length === 1 ? 1 : 0.95);
      if (message.load.decoders.some(([id]) => id === 1)) message.load.shed = Math.floor(message.load.pictures * 0.75);
    }`);
    await playTiles(page, [0, 1, 2].map(() => `${streams.http}/live/quads_aac.flv?loop=1`));
    const fairMoves = () => page.log.filter((line) => line.includes('moves to a worker that sheds less'));
    const deadline = Date.now() + 30000;
    while (fairMoves().length < 1 && Date.now() < deadline) await page.waitForTimeout(250);
    assert.ok(fairMoves().length >= 1, page.log.slice(-20).join('\n'));
    const [, more, less] = fairMoves()[0].match(/\((\d+) % of pictures shed against (\d+) %\)/).map(Number);
    assert.ok(more > less, fairMoves()[0]);
    const before = await page.evaluate(() => [...window.shown]);
    await page.waitForTimeout(4000);
    const after = await page.evaluate(() => [...window.shown]);
    after.forEach((n, i) => assert.ok(n > before[i] + 20, `tile ${i} shows pictures on: ${before[i]} -> ${n}`));
    assert.equal(page.workers().length, 2);
    await page.close();
  });

  // Four tiles in the one worker of a 1-core machine, each picture taking
  // 30 ms more than it does (three times what the worker has): the shedding
  // goes round the tiles, each shows its key pictures, and the stats say
  // what each skipped.
  await t.test('a pool far behind sheds fairly: every tile shows its key pictures and says what it skipped', async (t) => {
    const page = await openWall(1, `if (message && message.reply && message.reply.byteLength > 36) {
      for (const until = performance.now() + 30; performance.now() < until;);
    }`);
    await playTiles(page, [0, 1, 2, 3].map(() => `${streams.http}/live/quads_aac.flv?loop=1`));
    await page.waitForFunction(() => window.shown.every((n) => n > 0), undefined, { timeout: 20000 });
    assert.equal(page.workers().length, 1);
    // Each 2-second stretch (two groups of pictures): every tile shows pictures.
    const counts = [await page.evaluate(() => [...window.shown])];
    for (let i = 0; i < 4; i++) {
      await page.waitForTimeout(2000);
      counts.push(await page.evaluate(() => [...window.shown]));
    }
    for (let i = 1; i < counts.length; i++) {
      counts[i].forEach((n, tile) => assert.ok(n > counts[i - 1][tile],
        `tile ${tile} showed no picture in stretch ${i}: ${counts.map((c) => c.join(' ')).join(' | ')}`));
    }
    const shown = counts.at(-1).map((n, tile) => n - counts[0][tile]);
    const mean = shown.reduce((a, b) => a + b) / shown.length;
    assert.ok(Math.min(...shown) >= 0.5 * mean, `pictures by tile: ${shown.join(' ')}`);
    const skipped = await page.evaluate(() => window.skipped);
    t.diagnostic(`pictures by tile in 8 s: ${shown.join(' ')}; skipped: ${skipped.join(' ')}`);
    skipped.forEach((n, tile) => assert.ok(n > 0, `tile ${tile}'s stats say what it skipped: ${skipped.join(' ')}`));
    await page.close();
  });

  await t.test('50 stops and starts keep one worker; destroying the player ends it', async () => {
    const stream = `${streams.http}/live/quads_aac.flv?loop=1`;
    const page = await open(stream);
    await page.waitForFunction(() => window.pictures > 0, undefined, { timeout: 15000 });
    for (let i = 0; i < 50; i++) {
      await page.evaluate((address) => { player.stop(); player.start(address); }, stream);
    }
    await page.waitForFunction((n) => window.pictures > n, await page.evaluate(() => window.pictures),
      { timeout: 15000 }).catch((error) => {
      throw new Error(`no picture after the restarts: ${error.message}\n${page.log.slice(-15).join('\n')}`);
    });
    assert.equal(await page.evaluate(() => window.workersAlive), 1);
    assert.equal(page.workers().length, 1);

    const closed = new Promise((resolve) => page.workers()[0].once('close', resolve));
    await page.evaluate(() => player.destroy());
    await closed;
    assert.equal(await page.evaluate(() => window.workersAlive), 0);
    assert.equal(page.workers().length, 0);
    await page.close();
  });

  // The worker's script breaks down after some pictures (its message handler
  // throws, as a worker whose core trapped would): a typed warning, and the
  // page's own decoder goes on showing pictures.
  await t.test('a worker that dies mid-stream: a typed warning, and the page decodes on', async () => {
    const dying = (route) => route.fulfill({
      contentType: 'text/javascript',
      body: `importScripts('${origin}/dist/LumoPlayerWorker.min.js?real=1');
        const decode = self.onmessage;
        let calls = 0;
        self.onmessage = (event) => {
          if (event.data.entry === 'decode_video_frame' && ++calls > 50) throw new Error('the decoder broke');
          decode(event);
        };`,
    });
    const page = await open(`${streams.http}/live/quads_aac.flv?loop=1`,
      { route: (p) => p.route('**/LumoPlayerWorker.min.js', dying) });
    await page.waitForFunction(() => window.warnings.some((w) => w.detail === 'workerFailed'), undefined, { timeout: 20000 });
    const shownBefore = await page.evaluate(() => window.pictures);
    assert.ok(shownBefore >= 20, `the worker's pictures first (${shownBefore})`);
    await page.waitForFunction((n) => window.pictures > n + 25, shownBefore, { timeout: 15000 });
    const warning = await page.evaluate(() => window.warnings.find((w) => w.detail === 'workerFailed'));
    assert.match(warning.message, /the video worker failed \(.*\): decoding on the page/);
    await page.close();
  });

  await t.test('a worker script that cannot load: a typed warning, the page decodes, and the sound plays on', async () => {
    const page = await open(`${streams.http}/live/quads_aac.flv?loop=1`,
      { route: (p) => p.route('**/LumoPlayerWorker.min.js', (route) => route.fulfill({ status: 404 })) });
    const line = await logged(page, 'the video worker failed (');
    assert.match(line, /could not be loaded from .*\/dist\/LumoPlayerWorker\.min\.js.*: decoding on the page/);
    const warning = await page.evaluate(() => window.warnings.find((w) => w.detail === 'workerFailed'));
    assert.equal(warning?.type, 'internal');
    await page.waitForFunction(() => window.pictures > 5, undefined, { timeout: 15000 });
    await page.waitForFunction(() => window.stats && window.stats.abps > 0, undefined, { timeout: 15000 });
    let loudest = 0;
    for (let i = 0; i < 30 && loudest < 0.05; i++) {
      await page.waitForTimeout(100);
      loudest = Math.max(loudest, await page.evaluate(() => player.audio.level()));
    }
    assert.ok(loudest >= 0.05, `output level ${loudest}`);
    await page.close();
  });
});
