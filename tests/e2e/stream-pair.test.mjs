// A camera's two streams in one view (startStreams), in headless Chromium:
// the light stream (blue, 320 x 180) while the view is small, the full one
// (red, 640 x 360) while it is large, on the page's decoder and in the video
// worker, drawn with WebGL and on a 2D canvas. The canvas is read at every
// picture (and, a 2D one, at every animation frame), and what the page shows
// is read from screenshots of its centre all along: after the first picture
// it is never black nor dimmed, and once a switch has shown the new stream no
// picture of the old one comes back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startPlayerPages, startShellPages } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { firstPixel } from './pixels.mjs';

const VIEWPORT = { width: 1000, height: 800 };
const SMALL = ['640px', '360px'];  // under half the window: light
const LARGE = ['960px', '540px'];  // over half: full

// What a sampled pixel shows: 'light', 'full', 'black' or 'other' (dimmed, for one).
function kindOf([r, g, b]) {
  if (r < 30 && g < 30 && b < 30) return 'black';
  if (b > 150 && r < 90) return 'light';
  if (r > 150 && b < 90) return 'full';
  return `other ${r},${g},${b}`;
}

// The kinds in order, each run of one kind once.
const runs = (kinds) => kinds.filter((kind, i) => i === 0 || kind !== kinds[i - 1]);

// Samples the canvas's centre at every picture, and a 2D canvas's at every
// animation frame too (a WebGL canvas's drawing buffer is only whole until it
// is composited). From the first picture on, so that the core gets the
// canvas's context first.
function sampleCanvas(canvas) {
  window.samples = [];
  const context = canvas.getContext('2d');  // null where WebGL draws
  const gl = context ? null : canvas.getContext('webgl2') || canvas.getContext('webgl');
  const pixel = (x, y) => {
    if (context) return [...context.getImageData(x, y, 1, 1).data.slice(0, 3)];
    const rgba = new Uint8Array(4);
    gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
    return [...rgba.slice(0, 3)];
  };
  const sample = () => {
    const at = pixel(canvas.width >> 1, canvas.height >> 1);
    window.samples.push(canvas.style.filter ? at.map((c) => c * 0.45) : at);  // as the view dims it
  };
  const everyFrame = () => {
    sample();
    requestAnimationFrame(everyFrame);
  };
  if (context) requestAnimationFrame(everyFrame);
  return sample;
}

// Screenshots of the canvas's centre, one after the other until stop(); one
// taken while the canvas moved (it may show the page beside it) is left out.
function sampleScreen(page) {
  const shots = [];
  let going = true;
  let failure = null;
  const box = async () => JSON.stringify(await page.locator('#video1').boundingBox());
  const done = (async () => {
    while (going) {
      const before = await box();
      const { x, y, width, height } = JSON.parse(before);
      const shot = await page.screenshot({ clip: { x: Math.round(x + width / 2), y: Math.round(y + height / 2), width: 1, height: 1 } });
      if (await box() === before) shots.push(firstPixel(shot));
    }
  })().catch((error) => { failure = error; going = false; });
  return {
    get count() { return shots.length; },
    async stop() {
      going = false;
      await done;
      if (failure) throw failure;
      return shots;
    },
  };
}

test('a camera\'s light and full streams switch with the view\'s size, without a black or an old picture', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);
  const light = `${streams.ws}/live/camera_light.flv?loop=1`;
  const full = `${streams.ws}/live/camera_full.flv?loop=1`;

  const cases = [['the page\'s decoder, 2D', '0', '2d'], ['the video worker, 2D', '1', '2d'],
    ['the page\'s decoder, WebGL', '0', 'webgl'], ['the video worker, WebGL', '1', 'webgl']];
  for (const [where, worker, pictures] of cases) {
    await t.test(where, async () => {
      const page = await browser.newPage({ viewport: VIEWPORT });
      const log = [];
      page.on('console', (m) => log.push(m.text()));
      page.on('pageerror', (e) => log.push(`pageerror ${e.message}`));
      const query = new URLSearchParams({ worker, pictures, stream: light, full });
      await page.goto(`${origin}/player.html?${query}`);
      const until = (what, predicate, arg) => page.waitForFunction(predicate, arg, { timeout: 20000 }).catch(() => {
        throw new Error(`timed out waiting for ${what}; page log:\n${log.slice(-15).join('\n')}`);
      });
      await until('the first picture', () => window.pictures > 0);
      await page.evaluate(`player.on('picture', (${sampleCanvas})(document.getElementById('video1')))`);
      await page.evaluate(() => {
        window.shownStreams = [player.shownStream];
        window.runs = 0;
        player.on('start', () => { window.runs++; });
        player.on('streamShown', (which) => window.shownStreams.push(which));
      });
      const screen = sampleScreen(page);

      const switches = [];  // what was done, for the messages
      // A stream shown, then read a few times on the canvas and on the screen.
      const settle = async (which) => {
        await until(`${which} shown`, (w) => window.shownStreams.at(-1) === w, which);
        const from = await page.evaluate(() => window.samples.length);
        const shotsFrom = screen.count;
        await until('10 samples of the canvas', (at) => window.samples.length >= at + 10, from);
        for (let wait = 0; screen.count < shotsFrom + 4; wait++) {
          if (wait === 400) throw new Error('the screenshots stopped');
          await page.waitForTimeout(50);
        }
      };
      const switchBy = async (how, change) => {
        switches.push(how);
        await page.evaluate(change);
      };
      const size = ([width, height]) => `Object.assign(document.getElementById('video1').style, ${JSON.stringify({ width, height })})`;

      await settle('light');
      assert.deepEqual(await page.evaluate(() => window.videoInfos.at(-1)), [320, 180, 'h264']);
      // Large and small again before the full stream showed a picture: the
      // light one plays on from its next key picture, and nothing else shows.
      const shownSoFar = await page.evaluate(() => window.pictures);
      await switchBy('made large and small at once', `${size(LARGE)}; requestAnimationFrame(() => requestAnimationFrame(() => ${size(SMALL)}))`);
      await until('the light stream again', (n) => window.pictures > n + 25, shownSoFar);
      assert.equal(await page.evaluate(() => window.runs), 2, 'the full stream was opened, and the light one again');
      await switchBy('made large', size(LARGE));
      await settle('full');
      assert.deepEqual(await page.evaluate(() => window.videoInfos.at(-1)), [640, 360, 'h264'], 'the full stream\'s size');
      await switchBy('made small', size(SMALL));
      await settle('light');
      assert.deepEqual(await page.evaluate(() => window.videoInfos.at(-1)), [320, 180, 'h264']);
      await switchBy('full screen', () => player.fullscreen());
      await settle('full');
      assert.equal(await page.evaluate(() => document.fullscreenElement?.id), 'video1');
      await switchBy('full screen left', () => document.exitFullscreen());
      await settle('light');

      const shots = (await screen.stop()).map(kindOf);
      const kinds = (await page.evaluate(() => window.samples)).map(kindOf);
      for (const [what, sampled] of [['the canvas', kinds], ['the screen', shots]]) {
        const seen = runs(sampled);
        assert.deepEqual(seen, ['light', 'full', 'light', 'full', 'light'],
          `${what}: each switch shows the new stream and never the old one again (${switches.join(', ')}): ${seen.join(' ')}`);
      }
      assert.deepEqual(await page.evaluate(() => window.shownStreams), ['light', 'full', 'light', 'full', 'light']);
      assert.ok(!log.some((line) => line.startsWith('pageerror')), log.join('\n'));
      await page.close();
    });
  }
});

test('the wall shows a tile\'s full stream while it fills the wall or the screen, and its light one again', async (t) => {
  const streams = await startServer({});
  t.after(() => streams.close());
  const { origin, browser } = await startShellPages(t);
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  await page.goto(`${origin}/wall.html`);
  await page.evaluate(() => localStorage.removeItem('lumo-wall'));
  await page.reload();
  const tile = page.locator('.tile').first();
  const light = `${streams.ws}/live/camera_light.flv?loop=1`;
  const full = `${streams.ws}/live/camera_full.flv?loop=1`;
  await tile.locator('input.address').fill(light);
  await tile.locator('input.full').fill(full);
  await tile.locator('button.play').click();
  const media = tile.locator('lm-player');
  const shows = (which) => page.waitForFunction((w) => document.querySelector('lm-player').shownStream === w,
    which, { timeout: 20000 });
  await shows('light');
  await media.dblclick();
  await shows('full');
  await page.waitForFunction(() => /FULL$/.test(document.querySelector('lm-player').shadowRoot.querySelector('.stats').textContent),
    undefined, { timeout: 5000 });
  await media.dblclick();
  await shows('light');
  // Full: the tile full screen shows the full stream; leaving it, the light one.
  await tile.locator('button.screen').click();
  await shows('full');
  assert.equal(await page.evaluate(() => document.fullscreenElement?.tagName), 'LM-PLAYER');
  await page.evaluate(() => document.exitFullscreen());
  await shows('light');
  // Both addresses are kept, for the next visit.
  assert.deepEqual(await page.evaluate(() => {
    const { addresses, fullAddresses } = JSON.parse(localStorage.getItem('lumo-wall'));
    return [addresses[0], fullAddresses[0]];
  }), [light, full]);
  await page.reload();
  assert.deepEqual(await tile.locator('input').evaluateAll((all) => all.map((i) => i.value)), [light, full]);
  await page.close();
});
