// The main page in headless Chromium, loaded through the shell's own serving
// code (bundle-server), playing streams from the loopback stream server.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { collectLog, logged, root, startShellPages } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { QUADRANTS, BAND } from '../fixtures/colour-quads.mjs';
import { ffmpegBin } from '../fixtures/ffmpeg.mjs';
import { pixelsOf } from './xvfb.mjs';

const KEY = '0123456789abcdef';
const artifacts = path.join(root, 'build/artifacts');

function rgb([y, u, v]) {
  const Y = y / 255 - 0.0625, U = u / 255 - 0.5, V = v / 255 - 0.5;
  const c = (x) => Math.round(255 * Math.min(1, Math.max(0, x)));
  return [c(1.164 * Y + 1.793 * V), c(1.164 * Y - 0.213 * U - 0.533 * V), c(1.164 * Y + 2.112 * U)];
}
const [GREY, RED, GREEN, BLUE] = QUADRANTS.map((q) => rgb(q.yuv));
const YELLOW = rgb(BAND.yuv);

const near = (a, b, tolerance = 12) => a.every((c, i) => Math.abs(c - b[i]) <= tolerance);

test('the main page plays streams', async (t) => {
  const streams = await startServer({ key: KEY });
  t.after(() => streams.close());
  const { origin, browser } = await startShellPages(t);

  // Opens the main page; `log` collects its console lines.
  async function openPage(query = '', { viewport = { width: 1000, height: 900 }, deviceScaleFactor = 1 } = {}) {
    const page = collectLog(await browser.newPage({ viewport, deviceScaleFactor, acceptDownloads: true }));
    await page.goto(`${origin}/index.html${query}`);
    await page.waitForFunction(() => typeof player === 'object' && player);
    return page;
  }
  async function play(page, url, key = '') {
    await page.fill('#url', url);
    await page.fill('#key', key);
    await page.click('button:has-text("Play")');
  }
  const until = (page, what, predicate, ms = 15000) =>
    page.waitForFunction(predicate, undefined, { timeout: ms }).catch(() => {
      throw new Error(`timed out waiting for ${what}; page log:\n${page.log.slice(-15).join('\n')}`);
    });
  const canvas = async (page) => pixelsOf(await page.locator('#video1').screenshot());
  // `dimmed`: the last picture of a run that ended, under the page's dimming.
  async function showsQuadrants(page, { dimmed = false } = {}) {
    const at = await canvas(page);
    const shown = (colour) => (dimmed ? colour.map((c) => c * 0.45) : colour);
    const like = (a, colour) => near(a, shown(colour), dimmed ? 16 : 12);
    return like(at(300, 110), GREY) && like(at(500, 110), RED) && like(at(300, 340), GREEN) &&
      like(at(500, 340), BLUE) && like(at(50, 225), YELLOW);
  }
  const statsShown = (page) => page.$$eval('.stats span', (spans) => spans.map((s) => s.textContent));

  for (const scheme of ['http', 'ws']) {
    await t.test(`H.264 + AAC over ${scheme === 'http' ? 'HTTP' : 'WebSocket'}`, async () => {
      const page = await openPage();
      const base = scheme === 'http' ? streams.http : streams.ws;
      await play(page, `${base}/live/quads_aac.flv?loop=1`);
      await logged(page, 'player on start');
      assert.ok(await logged(page, 'player on video info width=640 height=360 codec=h264'));
      assert.ok(await logged(page, 'player on audio info samplerate=44100 channels=2 codec=aac'));
      await until(page, 'two stats records', () => Number(document.getElementById('fps1').textContent) > 0);
      await page.waitForTimeout(2200);
      const stats = await page.evaluate(() => ['buf1', 'fps1', 'abps1', 'vbps1', 'abuf1']
        .map((id) => Number(document.getElementById(id).textContent)));
      const [buf, fps, abps, vbps, abuf] = stats;
      assert.ok(buf >= 200 && buf <= 1500, `buf ${buf}`);
      assert.ok(fps >= 18 && fps <= 32, `fps ${fps}`);
      assert.ok(abps > 30000 && abps < 200000, `abps ${abps}`);
      assert.ok(vbps > 1000, `vbps ${vbps}`);
      assert.ok(abuf >= 200 && abuf <= 1500, `abuf ${abuf}`);
      assert.ok(page.log.filter((l) => l.startsWith('player on stats')).length >= 2);
      assert.ok(await showsQuadrants(page), 'the canvas shows the stream');
      assert.ok(await page.evaluate(() => player.audio.level()) > 0.01, 'the audio output is not silent');
      if (scheme === 'http') {
        mkdirSync(artifacts, { recursive: true });
        await page.screenshot({ path: path.join(artifacts, 'main-page-playing.png') });

        // After Stop nothing pretends to play: the last picture stays, dimmed,
        // and the stats say nothing.
        await page.click('button:has-text("Stop")');
        await logged(page, 'player on stop');
        await page.waitForTimeout(300);
        assert.ok(await showsQuadrants(page, { dimmed: true }), 'the last picture stays after Stop, dimmed');
        assert.deepEqual(await statsShown(page), ['0', '0', '0', '0', '0']);
        // A start that fails shows no picture of the run before it.
        await play(page, `${streams.http}/live/missing.flv`);
        await logged(page, 'player on error');
        await page.waitForTimeout(300);
        const at = await canvas(page);
        assert.ok([at(300, 110), at(500, 340), at(50, 225)].every((p) => p.every((c) => c < 40)),
          `an empty view after the failed start: ${at(300, 110)}`);
        assert.deepEqual(await statsShown(page), ['0', '0', '0', '0', '0']);
        // The next run shows its pictures undimmed.
        await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
        await logged(page, 'player on video info');
        await page.waitForTimeout(500);
        assert.ok(await showsQuadrants(page), 'the next run is shown as it is');
      }
      await page.close();
    });
  }

  await t.test('HEVC + AAC and H.264 + G.711 play', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/hevc_aac.flv?loop=1`);
    assert.ok(await logged(page, 'player on video info width=320 height=240 codec=hevc'));
    await play(page, `${streams.http}/live/h264_alaw.flv?loop=1`);
    assert.ok(await logged(page, 'player on audio info samplerate=8000 channels=1 codec=pcm_alaw'));
    await page.close();
  });

  await t.test('an encrypted stream plays with the right key only', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1&encrypted=1`, KEY);
    await logged(page, 'player on video info');
    await page.waitForTimeout(1500);
    assert.ok(await showsQuadrants(page), 'decrypted picture');

    await page.close();

    const wrong = await openPage();
    await play(wrong, `${streams.http}/live/quads_aac.flv?loop=1&encrypted=1`, 'fedcba9876543210');
    await logged(wrong, 'player on start');
    await wrong.waitForTimeout(2500);
    assert.equal(await showsQuadrants(wrong), false, 'no picture with a wrong key');
    assert.ok(!wrong.log.some((l) => l.startsWith('pageerror')), 'the page did not fail');
    assert.ok(await wrong.evaluate(() => player.started), 'still playing');
    await wrong.close();
  });

  await t.test('a refused or dropped connection raises error and the page stops', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/missing.flv`);
    assert.match(await logged(page, 'player on error'), /404/);
    await logged(page, 'player on stop');
    page.log.length = 0;
    await play(page, 'http://127.0.0.1:9/live/nothing-listens-here.flv');
    assert.ok(await logged(page, 'player on error'));
    await logged(page, 'player on stop');
    page.log.length = 0;
    await play(page, `${streams.ws}/live/quads_aac.flv?drop=1200`);
    await logged(page, 'player on start');
    assert.ok(await logged(page, 'player on error', 8000));
    await logged(page, 'player on stop');
    await page.close();
  });

  // The status line over the picture: what the player does, and why a stream
  // stopped, in plain words; the next good address plays and clears it.
  await t.test('the status line tells each cause, and the next address plays', async () => {
    const page = await openPage();
    const statusIs = (text, ms = 15000) => page.waitForFunction((want) =>
      document.getElementById('status1').textContent === want, text, { timeout: ms })
      .catch(async () => {
        const shown = await page.evaluate(() => document.getElementById('status1').textContent);
        throw new Error(`status "${shown}", not "${text}"; page log:\n${page.log.slice(-12).join('\n')}`);
      });
    const good = `${streams.http}/live/quads_aac.flv?loop=1`;
    // Each error event also carries the typed error a page can switch on.
    await page.evaluate(() => {
      window.typedErrors = [];
      player.on('error', (message, error) => typedErrors.push({ message, ...error }));
      player.on('warning', (message, error) => typedErrors.push({ message, ...error }));
    });
    const lastTypedError = () => page.evaluate(() => typedErrors.at(-1));
    const network = (detail, status) => ({ type: 'network', detail, fatal: true, ...(status ? { status } : {}) });
    const cases = [
      [`${streams.http}/live/missing.flv`, 'HTTP 404 Not Found', network('httpStatus', 404)],
      ['http://127.0.0.1:9/live/nothing-listens-here.flv', 'connection refused', network('connectionRefused')],
      ['ws://127.0.0.1:9/live/nothing-listens-here.flv', 'connection refused', network('connectionRefused')],
      [`${origin}/index.html`, 'not an FLV stream', { type: 'media', detail: 'notFlv', fatal: true }],
      [`${streams.http}/live/h264_aac.flv`, 'the stream ended', network('streamEnded')],
      [`${streams.ws}/live/h264_aac.flv`, 'the stream ended', network('streamEnded')],
      [`${streams.http}/live/quads_aac.flv?loop=1&drop=1500`, 'connection lost', network('connectionLost')],
      [`${streams.ws}/live/quads_aac.flv?loop=1&drop=1500`, 'connection lost', network('connectionLost')],
    ];
    for (const [address, cause, typed] of cases) {
      await play(page, address);
      // A dropped or refused connection is tried again, and the line says when.
      const retried = cause.startsWith('connection');
      await statusIs(retried ? `${cause} \u2014 trying again in 1 s` : cause);
      assert.equal(await page.evaluate(() => document.getElementById('status1').className),
        retried ? 'status warning' : 'status error');
      assert.deepEqual(await lastTypedError(), { message: cause, ...typed }, address);
      if (cause.startsWith('HTTP')) await page.screenshot({ path: path.join(artifacts, 'main-page-error.png') });
      await play(page, good);
      await statusIs('playing');
    }
    await statusIs('', 6000);  // "playing" shows for a moment only

    // A wrong key: said while the stream goes on.
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1&encrypted=1`, 'fedcba9876543210');
    await statusIs('no picture could be decoded \u2014 is the key right?', 15000);
    assert.equal(await page.evaluate(() => document.getElementById('status1').className), 'status warning');
    assert.deepEqual(await lastTypedError(), { message: 'no picture could be decoded \u2014 is the key right?',
      type: 'decryption', detail: 'badKey', fatal: false });
    assert.ok(await page.evaluate(() => player.started), 'still playing');
    await page.close();
  });

  // One reconnect rule for every player: each way a live connection fails, and
  // the waits between tries (1, 2, 4, ... s while it keeps failing).
  await t.test('dropped and refused connections are opened again; answers that are no stream stop', async () => {
    const page = await openPage();
    // Each try's wait and when it was announced, and each picture shown, on the page's clock.
    await page.evaluate(() => {
      window.tries = [];
      window.pictures = 0;
      player.on('reconnecting', (message, seconds) => window.tries.push({ message, seconds, at: performance.now() }));
      player.on('picture', () => { window.pictures++; });
    });
    // The last stream stopped first, so that none of its pictures count for the next.
    const reset = () => {
      page.log.length = 0;
      return page.evaluate(() => { player.stop(); window.tries = []; window.pictures = 0; });
    };
    const playsAgainAfter = async (address, message) => {
      await reset();
      await play(page, address);
      await until(page, `a try after "${message}"`, () => window.tries.length >= 1, 20000);
      const [first] = await page.evaluate(() => window.tries);
      assert.deepEqual([first.message, first.seconds], [message, 1]);
      const before = await page.evaluate(() => window.pictures);
      await page.waitForFunction((n) => window.pictures > n, before, { timeout: 20000 });
      assert.ok(await page.evaluate(() => player.started));
    };
    const dropped = 'loop=1&drop=1500';
    await playsAgainAfter(`${streams.http}/live/quads_aac.flv?${dropped}`, 'connection lost');
    await playsAgainAfter(`${streams.ws}/live/quads_aac.flv?${dropped}&closecode=1011&reason=server%20restarting`,
      'connection lost: server restarting');
    await playsAgainAfter(`${streams.ws}/live/quads_aac.flv?${dropped}`, 'connection lost');

    // A server that is away for 5 s: refused at once, after 1 s and after 2 more; the
    // try 4 s later finds it back.
    const later = await startServer({ key: KEY });
    const port = later.port;
    later.close();
    await reset();
    await play(page, `ws://127.0.0.1:${port}/live/quads_aac.flv?loop=1`);
    const started = Date.now();
    let back = null;
    setTimeout(async () => { back = await startServer({ key: KEY, port }); }, 5000);
    await until(page, 'pictures from the server that came back', () => window.pictures > 0, 30000);
    const tries = await page.evaluate(() => window.tries);
    assert.deepEqual(tries.map((t) => [t.message, t.seconds]),
      [['connection refused', 1], ['connection refused', 2], ['connection refused', 4]]);
    const gaps = tries.slice(1).map((t, i) => t.at - tries[i].at);
    assert.ok(gaps[0] >= 1000 && gaps[0] < 1800 && gaps[1] >= 2000 && gaps[1] < 2800, `spacing ${gaps}`);
    assert.ok(Date.now() - started >= 5000);
    await page.evaluate(() => player.stop());
    back?.close();

    // Stop cancels a planned try.
    await reset();
    await play(page, 'http://127.0.0.1:9/live/nothing-listens-here.flv');
    await until(page, 'a planned try', () => window.tries.length === 1);
    await page.evaluate(() => player.stop());
    await new Promise((resolve) => setTimeout(resolve, 1800));
    assert.equal(await page.evaluate(() => player.started), false, 'no try after stop');

    // Answers that cannot become a stream, and a clean end, stop for good.
    for (const address of [`${streams.http}/live/missing.flv`, `${origin}/index.html`, `${streams.ws}/live/h264_aac.flv`]) {
      await reset();
      await play(page, address);
      await logged(page, 'player on error');
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal(await page.evaluate(() => window.tries.length), 0, address);
      assert.equal(await page.evaluate(() => player.started), false, address);
    }
    await page.close();
  });

  // The control-bar page's player element follows the same rule as the main
  // page: the same addresses give the same tries, and a 404 stops both.
  await t.test('the player element and the main page try again alike', async () => {
    const cases = [
      [`${streams.http}/live/quads_aac.flv?loop=1&drop=1500`, ['connection lost', 1]],
      [`${streams.ws}/live/quads_aac.flv?loop=1&drop=1500&closecode=1011&reason=server%20restarting`,
        ['connection lost: server restarting', 1]],
      [`${streams.http}/live/missing.flv`, null],
    ];
    const pages = {
      main: { page: await openPage(), player: 'window.player',
        start: (page, address) => play(page, address) },
      element: { page: await openPage('', { viewport: { width: 1000, height: 900 } }),
        player: "document.querySelector('lm-player').player",
        start: (page, address) => page.evaluate((a) => {
          const media = document.querySelector('lm-player');
          media.src = a;
          if (media.paused) media.play();
        }, address) },
    };
    await pages.element.page.goto(`${origin}/control-live.html`);
    await pages.element.page.waitForFunction(() => document.querySelector('lm-player')?.player);
    // The element's own error event carries the typed error.
    await pages.element.page.evaluate(() => document.querySelector('lm-player')
      .addEventListener('error', (event) => { window.elementError = event.detail; }));
    for (const [address, expected] of cases) {
      const seen = {};
      for (const [name, { page, player, start }] of Object.entries(pages)) {
        await page.evaluate((p) => {
          const target = eval(p);  // eslint-disable-line no-eval
          target.stop();
          window.tries = [];
          window.pictures = 0;
          if (!target.watched) {
            target.watched = true;
            target.on('reconnecting', (message, seconds) => window.tries.push([message, seconds]));
            target.on('picture', () => { window.pictures++; });
          }
        }, player);
        page.log.length = 0;
        await start(page, address);
        if (expected) {
          await until(page, `${name}: a try for ${address}`, () => window.tries.length >= 1, 20000);
          await until(page, `${name}: pictures again`, () => window.pictures > 0 && window.tries.length >= 1, 20000);
          const before = await page.evaluate(() => window.pictures);
          await page.waitForFunction((n) => window.pictures > n, before, { timeout: 20000 });
        } else {
          await logged(page, name === 'main' ? 'player on error' : 'lm-player error');
          await page.waitForTimeout(1500);
          if (name === 'element') {
            assert.deepEqual(await page.evaluate(() => window.elementError),
              { type: 'network', detail: 'httpStatus', status: 404, message: 'HTTP 404 Not Found', fatal: true });
          }
        }
        seen[name] = await page.evaluate((p) => ({ first: window.tries[0] || null, started: eval(p).started }), player);
      }
      assert.deepEqual(seen.element, seen.main, address);
      assert.deepEqual(seen.main.first, expected, address);
      assert.equal(seen.main.started, Boolean(expected), address);
    }
    for (const { page } of Object.values(pages)) await page.close();
  });

  // The wall: four tiles, each its own player decoding in the page's pool.
  await t.test('the wall page plays four streams, gives the sound to one tile, fills with one and remembers', async () => {
    const page = await openPage('', { viewport: { width: 1200, height: 900 } });
    // The decoders the pool's workers host, counted from what the page tells them.
    await page.addInitScript(() => {
      const Native = window.Worker;
      const all = new Set();
      window.videoDecoders = () => [...all].reduce((sum, worker) => sum + worker.decoders.size, 0);
      window.Worker = class extends Native {
        constructor(...args) {
          super(...args);
          this.decoders = new Set();
          all.add(this);
        }
        postMessage(message, transfer) {
          if (message?.entry === 'create') this.decoders.add(message.decoder);
          if (message?.entry === 'release') this.decoders.delete(message.decoder);
          super.postMessage(message, transfer);
        }
        terminate() {
          all.delete(this);
          super.terminate();
        }
      };
    });
    await page.goto(`${origin}/wall.html`);
    await page.evaluate(() => localStorage.removeItem('lumo-wall'));
    await page.reload();
    const addresses = [`${streams.http}/live/quads_aac.flv?loop=1`, `${streams.ws}/live/quads_aac.flv?loop=1`,
      `${streams.http}/live/hevc_aac.flv?loop=1`, `${streams.ws}/live/h264_alaw.flv?loop=1`];
    const tiles = page.locator('.tile');
    assert.equal(await tiles.count(), 4);
    for (const [i, address] of addresses.entries()) {
      await tiles.nth(i).locator('input.address').fill(address);
      await tiles.nth(i).locator('button.play').click();
    }
    const allPlaying = () => page.waitForFunction(() => [...document.querySelectorAll('lm-player')]
      .every((m) => m.readyState === 4 && !m.paused), undefined, { timeout: 20000 });
    await allPlaying();
    const videoWorkers = () => page.workers().filter((w) => w.url().endsWith('/LumoPlayerWorker.min.js')).length;
    assert.equal(await page.evaluate(() => videoDecoders()), 4, 'each tile decodes in the pool');
    const poolSize = Math.min(4, await page.evaluate(() => navigator.hardwareConcurrency));
    assert.equal(videoWorkers(), poolSize, 'the pool has a worker a core, up to four');
    const pictures = () => page.$$eval('lm-player', (all) => all.map((m) => m.currentTime));
    const before = await pictures();
    await page.waitForTimeout(1000);
    const after = await pictures();
    assert.ok(after.every((time, i) => time > before[i]), `every tile moves: ${before} -> ${after}`);
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'wall.png') });

    // Sound from the clicked tile only.
    const levels = () => page.$$eval('lm-player', (all) => all.map((m) => m.player.audio?.level() ?? 0));
    await tiles.nth(1).locator('lm-player').click();
    await page.waitForFunction(() => document.querySelectorAll('lm-player')[1].player.audio.level() > 0.01,
      undefined, { timeout: 10000 });
    let heard = await levels();
    assert.ok(heard[1] > 0.01 && [0, 2, 3].every((i) => heard[i] < 0.001), `only tile 2 heard: ${heard}`);
    await tiles.nth(2).locator('lm-player').click();
    // The tile muted falls silent once the sound it had already handed to the output has played.
    await page.waitForFunction(() => {
      const all = document.querySelectorAll('lm-player');
      return all[2].player.audio.level() > 0.01 && all[1].player.audio.level() < 0.001;
    }, undefined, { timeout: 10000 }).catch(() => {});
    heard = await levels();
    assert.ok(heard[2] > 0.01 && heard[1] < 0.001, `the sound moved to tile 3: ${heard}`);

    // A double click fills the wall with the tile; another returns.
    const grid = await page.locator('#grid').boundingBox();
    await tiles.nth(3).locator('lm-player').dblclick();
    const filled = await tiles.nth(3).boundingBox();
    assert.ok(filled.width > grid.width - 20 && filled.height > grid.height - 20, `filled: ${JSON.stringify(filled)}`);
    assert.equal(await page.locator('.tile:visible').count(), 1);
    await tiles.nth(3).locator('lm-player').dblclick();
    assert.equal(await page.locator('.tile:visible').count(), 4);
    assert.ok((await tiles.nth(3).boundingBox()).width < grid.width / 2 + 10);

    // The addresses and the grid size are there after a reload, and the tiles play.
    await page.selectOption('#size', '9');
    assert.equal(await tiles.count(), 9);
    const decodersAt = async (count) => {
      for (let i = 0; i < 100 && await page.evaluate(() => videoDecoders()) !== count; i++) await page.waitForTimeout(100);
      return page.evaluate(() => videoDecoders());
    };
    assert.equal(await decodersAt(9), 9, 'each new tile has its player');
    assert.equal(videoWorkers(), poolSize, 'nine tiles share the pool');
    await page.selectOption('#size', '4');
    assert.equal(await decodersAt(4), 4, 'a tile taken away takes its player (and its decoder) along');
    await page.reload();
    assert.equal(await tiles.count(), 4);
    assert.deepEqual(await page.$$eval('.tile input.address', (all) => all.map((i) => i.value)), addresses);
    await allPlaying();
    await page.close();
  });

  await t.test('switching the decoder keeps the address and plays it again', async () => {
    const page = await openPage();
    const address = `${streams.http}/live/quads_aac.flv?loop=1`;
    await play(page, address);
    await logged(page, 'player on video info');
    page.log.length = 0;
    await page.selectOption('#decode', '2');
    await page.waitForURL(/\?decode=2$/);
    await page.waitForFunction(() => typeof player === 'object' && player);
    assert.equal(await page.inputValue('#url'), address);
    assert.ok(await logged(page, 'player on video info width=640 height=360'));
    await page.goto(`${origin}/index.html`);
    assert.equal(await page.inputValue('#url'), '', 'a fresh page starts empty');
    await page.close();
  });

  await t.test('a stalled stream times out and the page restarts the player', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/quads_aac.flv?stall=800`);
    await logged(page, 'player on start');
    page.log.length = 0;
    await logged(page, 'player on timeout', 20000);
    await logged(page, 'player on stop');
    await logged(page, 'player on start');
    await page.close();
  });

  await t.test('Full shows the canvas full screen', async () => {
    const page = await openPage();
    await page.click('button:has-text("Full")');
    await until(page, 'full screen', () => document.fullscreenElement && document.fullscreenElement.id === 'video1', 5000);
    await page.close();
  });

  // The drawing buffer follows the canvas's box in device pixels, and the
  // last picture is drawn again at once: a 1920 x 1080 picture whose quadrant
  // border must stay a hard edge (a buffer left at the old size is shown
  // stretched, and the edge smears over several pixels).
  await t.test('the view follows its box: sharp at every size, in full screen and back', async () => {
    const twoFrames = (page) => page.evaluate(() => new Promise((resolve) =>
      requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const buffer = (page) => page.$eval('#video1', (c) => [c.width, c.height]);
    // The page's own layout at another size: the box, not the canvas, changes.
    const layOut = (page, width, height) => page.evaluate(([w, h]) => {
      document.querySelector('.container').style.width = `${w}px`;
      document.querySelector('.video-area').style.paddingBottom = `${(100 * h) / w}%`;
    }, [width, height]);
    // Pixels along a row, across the border of two quadrants, that are neither.
    const smear = (at, y, x0, x1, left, right) => {
      let mixed = 0;
      let seen = 0;
      for (let x = x0; x <= x1; x++) {
        const p = at(x, y);
        if (near(p, left)) seen |= 1;
        else if (near(p, right)) seen |= 2;
        else mixed++;
      }
      assert.equal(seen, 3, `both quadrants seen on row ${y} between ${x0} and ${x1}: ${at(x0, y)} ${at(x1, y)}`);
      return mixed;
    };
    for (const ratio of [1, 2]) {
      const page = await openPage('', { viewport: { width: 1700, height: 1000 }, deviceScaleFactor: ratio });
      await play(page, `${streams.http}/live/colour_quads_1920.flv?loop=1`);
      await logged(page, 'player on video info');
      // Paused, no new picture comes: what the canvas shows after the resize
      // is the redraw of the last one.
      await page.evaluate(() => player.instance.setPause(1));
      await layOut(page, 1600, 900);
      await twoFrames(page);
      assert.deepEqual(await buffer(page), [1600 * ratio, 900 * ratio], `buffer at ratio ${ratio}`);
      const png = await page.locator('#video1').screenshot();
      writeFileSync(path.join(artifacts, `view-1600x900-ratio${ratio}.png`), png);
      const at = pixelsOf(png);
      // Shown: band 0..200, grey/red border at 800, grey/green at 450 (CSS pixels).
      const mixed = smear(at, 225 * ratio, 780 * ratio, 820 * ratio, GREY, RED);
      assert.ok(mixed <= 2, `the quadrant border at ratio ${ratio} spreads over ${mixed} pixels`);
      assert.ok(near(at(100 * ratio, 225 * ratio), YELLOW) && near(at(1200 * ratio, 675 * ratio), BLUE));
      await page.close();
    }

    const page = await openPage('', { viewport: { width: 1700, height: 1000 } });
    await play(page, `${streams.http}/live/colour_quads_1920.flv?loop=1`);
    await logged(page, 'player on video info');
    await page.evaluate(() => player.instance.setPause(1));
    // Scale mode 1 keeps the picture's shape in a wider box (bars at the
    // sides); 0 fills the box.
    await page.evaluate(() => player.setScaleMode(1));
    await layOut(page, 1600, 600);
    await page.evaluate(() => player.instance.setPause(0));
    await page.waitForTimeout(300);
    let at = await canvas(page);
    assert.deepEqual(await buffer(page), [1600, 600]);
    // The picture is 1066.7 x 600, from x = 266.7: band to 400, border at 800.
    assert.ok(near(at(100, 300), [0, 0, 0]), `bar at the left: ${at(100, 300)}`);
    assert.ok(near(at(330, 150), YELLOW) && near(at(600, 150), GREY) && near(at(1000, 150), RED));
    assert.ok(smear(at, 150, 780, 820, GREY, RED) <= 2, 'sharp with bars');
    await page.evaluate(() => player.setScaleMode(0));
    await page.waitForTimeout(300);
    at = await canvas(page);
    assert.ok(near(at(100, 300), YELLOW), `filled to the left edge: ${at(100, 300)}`);

    // Full screen: the buffer takes the screen's size; back, the box's again.
    await page.click('button:has-text("Full")');
    await until(page, 'full screen', () => document.fullscreenElement && document.fullscreenElement.id === 'video1', 5000);
    await twoFrames(page);
    const screenSize = await page.evaluate(() => [innerWidth, innerHeight]);
    assert.deepEqual(await buffer(page), screenSize, 'full screen at the screen\'s size');
    await page.evaluate(() => document.exitFullscreen());
    await until(page, 'back from full screen', () => !document.fullscreenElement, 5000);
    await twoFrames(page);
    assert.deepEqual(await buffer(page), [1600, 600]);
    await page.close();
  });

  await t.test('the decode query parameter chooses the decode list entry', async () => {
    const cases = [['', '1'], ['?decode=', '1'], ['?decode=0', '1'], ['?decode=1', '1'], ['?decode=2', '2'],
      ['?decode=3', '3'], ['?decode=7', '1'], ['?a=1&decode=3&decode=2', '3'],
      ['?decode', '1'], ['?decode=2.0', '2']];
    const page = await browser.newPage();
    for (const [query, expected] of cases) {
      await page.goto(`${origin}/index.html${query}`);
      assert.equal(await page.$eval('#decode', (s) => s.value), expected, query);
    }
    await page.selectOption('#decode', '2');
    await page.waitForURL(`${origin}/index.html?decode=2`);
    await page.close();
  });

  await t.test('a canvas click toggles the zoom, and ScreenShot saves a picture', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
    await logged(page, 'player on video info');
    await page.waitForTimeout(800);
    let at = await canvas(page);
    assert.ok(near(at(500, 300), BLUE), 'bottom right before zooming');
    await page.locator('#video1').click({ position: { x: 200, y: 112 } });
    assert.match(await logged(page, 'player on canvas click 200x'), /click 200x11[12]$/);
    await page.waitForTimeout(400);
    at = await canvas(page);
    assert.ok(near(at(500, 300), GREY), `zoomed about the click: ${at(500, 300)}`);
    await page.locator('#video1').click({ position: { x: 200, y: 112 } });
    await page.waitForTimeout(400);
    at = await canvas(page);
    assert.ok(near(at(500, 300), BLUE), 'the second click shows the whole picture');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("ScreenShot")')]);
    assert.equal(download.suggestedFilename(), 'screenshot.jpeg');
    const file = path.join(artifacts, 'screenshot.jpeg');
    await download.saveAs(file);
    const info = execFileSync('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' });
    // WebGL's canvas is saved as it is; pictures drawn on a 2D canvas (where
    // WebGL is drawn in software, as here) are saved whole, at their own size.
    const drawn2d = page.log.some((line) => line.includes('pictures are drawn on a 2D canvas'));
    assert.equal(info, drawn2d ? 'JPEG 640 360' : 'JPEG 800 450');
    const shot = pixelsOf(execFileSync('convert', [file, 'png:-']));
    assert.ok(near(shot(500, 340), BLUE, 20), 'the saved picture shows the stream');
    assert.ok(readFileSync(file).length > 1000);
    await page.close();
  });

  // The web view's own decoders: WebCodecs draws on a canvas of its own, MSE
  // plays in a video element; the core still reads, paces and plays the sound.
  for (const [decode, decoder, element] of [['3', 'WebCodecs', 'CANVAS'], ['2', 'MSE', 'VIDEO']]) {
    await t.test(`${decoder} decoding shows the stream, keeps the picture on Stop and saves screenshots`, async () => {
      const page = await openPage(`?decode=${decode}`);
      await page.evaluate(() => {  // every MediaSource the page makes
        window.mediaSources = [];
        const Original = window.MediaSource;
        window.MediaSource = class extends Original {
          constructor() { super(); window.mediaSources.push(this); }
        };
        window.MediaSource.isTypeSupported = Original.isTypeSupported.bind(Original);
      });
      await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
      assert.ok(await logged(page, 'player on video info width=640 height=360 codec=h264'));
      await until(page, 'statistics', () => Number(document.getElementById('fps1').textContent) > 0);
      await page.waitForTimeout(800);
      assert.equal(await page.evaluate(() => document.getElementById('video1').tagName), element);
      assert.ok(!page.log.some((l) => l.startsWith('Hardware decoding is not supported')), 'no fallback');
      assert.ok(await showsQuadrants(page), `the ${decoder} picture shows the stream`);
      assert.ok(await page.evaluate(() => player.audio.level()) > 0.01, 'the core plays the sound');

      const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("ScreenShot")')]);
      const file = path.join(artifacts, `screenshot-${decoder.toLowerCase()}.jpeg`);
      await download.saveAs(file);
      assert.equal(execFileSync('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' }), 'JPEG 640 360');

      await page.click('button:has-text("Stop")');
      await logged(page, 'player on stop');
      await page.waitForTimeout(300);
      assert.ok(await showsQuadrants(page, { dimmed: true }), 'the last picture stays after Stop, dimmed');
      if (decoder === 'MSE') {
        // The element lets its MediaSource go: detached, it is closed.
        assert.deepEqual(await page.evaluate(() => window.mediaSources.map((m) => m.readyState)), ['closed']);
      }
      page.log.length = 0;
      await page.click('button:has-text("Play")');
      assert.ok(await logged(page, 'player on video info width=640 height=360 codec=h264'), 'plays again');
      await page.close();
    });
  }

  // Converting a decoded picture for a canvas costs by the pixel: the WebCodecs
  // canvas holds what its box shows, no more; a screenshot still saves the
  // whole picture.
  await t.test('WebCodecs draws at the size of its box and screenshots the whole picture', async () => {
    const page = await openPage('?decode=3');
    await page.evaluate(() => Object.assign(document.getElementById('video1').style, { width: '320px', height: '180px' }));
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
    assert.ok(await logged(page, 'player on video info width=640 height=360 codec=h264'));
    await until(page, 'a picture at the box size', () => document.getElementById('video1').width === 320);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('video1').width, document.getElementById('video1').height]), [320, 180]);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("ScreenShot")')]);
    const file = path.join(artifacts, 'screenshot-webcodecs-small-box.jpeg');
    await download.saveAs(file);
    assert.equal(execFileSync('identify', ['-format', '%m %w %h', file], { encoding: 'utf8' }), 'JPEG 640 360');
    const shot = pixelsOf(execFileSync('convert', [file, 'png:-']));
    assert.ok(near(shot(480, 300), BLUE, 20), `the saved picture is the stream's: ${shot(480, 300)}`);
    await page.close();
  });

  // Every chunk handed to WebCodecs is labelled key exactly when the stream's
  // packet is a key frame (a B-frame stream, so pts and dts differ).
  await t.test('WebCodecs chunks carry the key marks of the stream', async () => {
    const page = await openPage('?decode=3');
    await page.evaluate(() => {
      window.chunks = [];
      const decode = VideoDecoder.prototype.decode;
      VideoDecoder.prototype.decode = function (chunk) {
        window.chunks.push({ type: chunk.type, ms: Math.round(chunk.timestamp / 1000) });
        return decode.call(this, chunk);
      };
    });
    const packets = JSON.parse(execFileSync(path.join(ffmpegBin, 'ffprobe'), ['-v', 'error', '-select_streams', 'v',
      '-show_entries', 'packet=pts,flags', '-of', 'json', path.join(root, 'build/fixtures/h264_bframes.flv')],
    { encoding: 'utf8' })).packets;
    const keyAt = new Map(packets.map((p) => [Number(p.pts), p.flags.startsWith('K')]));
    const lastPts = Math.max(...keyAt.keys());
    // Looping, so that the first pass is decoded whole; its chunks are checked.
    await play(page, `${streams.http}/live/h264_bframes.flv?loop=1`);
    await until(page, 'the second pass', () => window.chunks.some((c) => c.ms > 2500), 20000);
    const chunks = (await page.evaluate(() => window.chunks)).filter((c) => c.ms <= lastPts);
    assert.ok(chunks.length >= packets.length - 2, `${chunks.length} chunks of ${packets.length}`);
    assert.ok(chunks.some((c) => c.type === 'delta'), 'delta chunks are sent');
    for (const chunk of chunks) {
      assert.equal(chunk.type, keyAt.get(chunk.ms) ? 'key' : 'delta', `chunk at ${chunk.ms} ms`);
    }
    await page.close();
  });

  // The web view's decoder accepts the codec, then fails on the pictures (as
  // WebKit's did on B-frame streams): the core decodes the rest of the run.
  await t.test('a WebCodecs decoder that fails on the stream hands it to the core, said once', async () => {
    const page = await openPage('?decode=3');
    await page.evaluate(() => {
      window.viewCanvas = document.getElementById('video1');
      const Real = VideoDecoder;
      window.VideoDecoder = class extends Real {
        constructor(init) {
          super(init);
          this.onError = init.error;
          this.count = 0;
        }
        decode(chunk) {
          if (++this.count < 5) return super.decode(chunk);
          if (this.state === 'closed') throw new DOMException('closed', 'InvalidStateError');
          this.close();
          setTimeout(() => this.onError(new DOMException('Decode error', 'EncodingError')));
          return undefined;
        }
      };
    });
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
    assert.ok(await logged(page, 'LumoPlayer: WebCodecs decoder: Decode error'));
    assert.ok(await logged(page, 'Hardware decoding is not supported. Revert to software decoding'));
    await until(page, 'the view canvas back', () => document.getElementById('video1') === window.viewCanvas);
    await until(page, 'pictures from the core', () => Number(document.getElementById('fps1').textContent) > 0);
    await page.waitForTimeout(1500);
    assert.ok(await showsQuadrants(page), 'the core draws the stream');
    assert.equal(page.log.filter((l) => l.startsWith('Hardware decoding is not supported')).length, 1);
    assert.ok(!page.log.some((l) => l.startsWith('pageerror') || l.startsWith('player on error')), page.log.join('\n'));
    await page.close();
  });

  await t.test('a stream the web view cannot decode falls back to the core', async () => {
    const page = await openPage('?decode=2');
    const hevc = await page.evaluate(() => MediaSource.isTypeSupported('video/mp4; codecs="hvc1.1.6.L123.B0"'));
    await play(page, `${streams.http}/live/hevc_aac.flv?loop=1`);
    if (!hevc) assert.ok(await logged(page, 'Hardware decoding is not supported. Revert to software decoding'));
    assert.ok(await logged(page, 'player on video info width=320 height=240 codec=hevc'));
    await page.close();
  });

  // A recording's file: its tracks as FFmpeg reads them, every sample decoded,
  // and its top-level boxes (written as the stream came: a movie box that
  // announces fragments, the fragments, and the writer's free box).
  const checkRecording = (file) => {
    const streamsOf = JSON.parse(execFileSync(path.join(ffmpegBin, 'ffprobe'), ['-v', 'error', '-count_packets',
      '-show_entries', 'stream=codec_name,width,height,nb_read_packets', '-of', 'json', file], { encoding: 'utf8' }))
      .streams;
    assert.deepEqual(streamsOf.map((s) => s.codec_name), ['aac', 'h264']);
    assert.equal(streamsOf[1].width, 640);
    assert.ok(Number(streamsOf[1].nb_read_packets) >= 25, `video samples: ${streamsOf[1].nb_read_packets}`);
    execFileSync(path.join(ffmpegBin, 'ffmpeg'), ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
    const bytes = readFileSync(file);
    const top = [];
    for (let at = 0; at + 8 <= bytes.length; at += bytes.readUInt32BE(at)) {
      top.push(bytes.toString('latin1', at + 4, at + 8));
      if (bytes.readUInt32BE(at) < 8) break;
    }
    assert.deepEqual(top.slice(0, 4), ['ftyp', 'moov', 'moof', 'mdat'], top.join(' '));
    assert.equal(top[top.length - 1], 'free');
  };

  await t.test('a recording of the stream is saved as an MP4 file that plays', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
    await logged(page, 'player on audio info');
    assert.equal(await page.evaluate(() => player.startRecord('clip.mp4')), 0);
    await page.waitForTimeout(2500);
    const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => player.stopRecord())]);
    assert.equal(download.suggestedFilename(), 'clip.mp4');
    const file = path.join(artifacts, 'recording.mp4');
    await download.saveAs(file);
    checkRecording(file);
    assert.equal(await page.evaluate(() => player.stopRecord()), -1, 'nothing left to stop');
    await page.close();
  });

  // A page that ends mid-recording leaves what was written in the recording's
  // journal (the origin's private file system); the next page of the origin
  // to load the player script saves it as a download, cut where the page
  // ended, and the load after that removes it.
  await t.test('a recording the page left unfinished is saved at the next load, playable up to where it got', async () => {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 900 } });
    t.after(() => context.close());
    const first = collectLog(await context.newPage());
    await first.goto(`${origin}/index.html`);
    await first.waitForFunction(() => typeof player === 'object' && player);
    await play(first, `${streams.http}/live/quads_aac.flv?loop=1`);
    await logged(first, 'player on audio info');
    assert.equal(await first.evaluate(() => player.startRecord('cut.mp4')), 0);
    await first.waitForTimeout(4000);
    await first.close();  // no stopRecord: the page just ends

    const next = collectLog(await context.newPage());
    const downloaded = next.waitForEvent('download', { timeout: 20000 });
    await next.goto(`${origin}/index.html`);
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), 'cut (recovered).mp4');
    const file = path.join(artifacts, 'recording-recovered.mp4');
    await download.saveAs(file);
    const bytes = readFileSync(file);
    assert.equal(bytes.toString('latin1', 4, 8), 'ftyp');
    const video = JSON.parse(execFileSync(path.join(ffmpegBin, 'ffprobe'), ['-v', 'error', '-count_packets',
      '-select_streams', 'v', '-show_entries', 'stream=codec_name,nb_read_packets', '-of', 'json', file],
    { encoding: 'utf8' })).streams[0];
    assert.equal(video.codec_name, 'h264');
    assert.ok(Number(video.nb_read_packets) >= 50, `video samples kept: ${video.nb_read_packets} (about 4 s recorded)`);
    execFileSync(path.join(ffmpegBin, 'ffmpeg'), ['-v', 'quiet', '-i', file, '-f', 'null', '-']);

    // Offered once: the next load removes it and saves nothing.
    await next.close();
    const last = collectLog(await context.newPage());
    let again = null;
    last.on('download', (d) => { again = d; });
    await last.goto(`${origin}/index.html`);
    await last.waitForFunction(() => typeof player === 'object' && player);
    await last.waitForTimeout(2000);
    assert.equal(again, null, 'no second download');
    const left = await last.evaluate(async () => {
      const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('lumo-recordings', { create: true });
      const names = [];
      for await (const name of folder.keys()) names.push(name);
      return names;
    });
    assert.deepEqual(left, []);
  });

  // Where the web view has a save picker, a recording started by the person's
  // click is written into the file they chose, part by part as it comes (a
  // download would hold the whole file in the web view's memory first).
  // Headless Chromium cannot answer the picker's dialog: the picker here
  // hands out a file of the page's private file system, through the engine's
  // own writable file stream.
  await t.test('a recording started by a click goes into the chosen file; otherwise it is a download', async () => {
    const cases = [
      { picker: 'chooses', click: true, into: 'file' },
      { picker: 'cancels', click: true, into: 'download' },
      { picker: 'chooses', click: false, into: 'download' },
      { picker: 'none', click: true, into: 'download' },
    ];
    for (const { picker, click, into } of cases) {
      const what = `picker ${picker}, ${click ? 'a click' : 'no click'}`;
      const page = await openPage();
      await page.evaluate(async (kind) => {
        const folder = await navigator.storage.getDirectory();
        await folder.removeEntry('clip.mp4').catch(() => {});
        window.asked = [];
        if (kind === 'none') window.showSaveFilePicker = undefined;
        else {
          window.showSaveFilePicker = async (options) => {
            window.asked.push(options.suggestedName);
            if (kind === 'cancels') throw new DOMException('The user aborted a request.', 'AbortError');
            return folder.getFileHandle(options.suggestedName, { create: true });
          };
        }
        const button = document.createElement('button');
        button.id = 'record';
        button.textContent = 'Record';
        button.onclick = () => { window.recordStatus = player.startRecord('clip.mp4'); };
        document.body.prepend(button);
      }, picker);
      await play(page, `${streams.http}/live/quads_aac.flv?loop=1`);
      await logged(page, 'player on audio info');
      if (click) await page.click('#record');
      else {
        // A click (and playwright's evaluate) lends the page an activation
        // for about 5 s; a start from a timer past that has none.
        await page.evaluate(() => setTimeout(() => {
          window.activeAtStart = navigator.userActivation.isActive;
          window.recordStatus = player.startRecord('clip.mp4');
        }, 6000));
        await page.waitForFunction(() => window.recordStatus !== undefined, undefined, { timeout: 15000 });
        assert.equal(await page.evaluate(() => window.activeAtStart), false);
      }
      assert.equal(await page.evaluate(() => window.recordStatus), 0, what);
      await page.waitForTimeout(2500);
      const downloaded = page.waitForEvent('download', { timeout: 5000 }).catch(() => null);
      assert.equal(await page.evaluate(() => player.stopRecord()), 0, what);
      const download = await downloaded;
      const file = path.join(artifacts, 'recording-chosen.mp4');
      if (into === 'file') {
        assert.equal(download, null, `${what}: no download`);
        const bytes = await page.evaluate(async () => {
          const handle = await (await navigator.storage.getDirectory()).getFileHandle('clip.mp4');
          const read = new Uint8Array(await (await handle.getFile()).arrayBuffer());
          let text = '';
          for (let at = 0; at < read.length; at += 0x8000) text += String.fromCharCode(...read.subarray(at, at + 0x8000));
          return btoa(text);
        });
        writeFileSync(file, Buffer.from(bytes, 'base64'));
      } else {
        assert.ok(download, `${what}: a download`);
        await download.saveAs(file);
      }
      checkRecording(file);
      assert.deepEqual(await page.evaluate(() => window.asked), picker === 'none' || !click ? [] : ['clip.mp4'], what);
      await page.close();
    }
  });
});
