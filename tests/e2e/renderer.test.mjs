// The WebAssembly renderer in headless Chromium: a test page drives the core's
// exports, and the shown pixels are read back from screenshots of the canvas.
import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, root, serveFolders } from './browser.mjs';
import { BLACK, BLUE, GREEN, GREY, RED, YELLOW, assertColour, assertColours, decode, near } from './pixels.mjs';

const artifacts = path.join(root, 'build/artifacts');

test('the renderer draws pictures into the canvas', async (t) => {
  const server = await serveFolders({ '/core/': 'build/wasm', '/fixtures/': 'build/fixtures', '/': 'tests/e2e/pages' });
  t.after(() => server.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());

  async function openPage(scale = 1, { webgl2 = true, pictures = 'webgl' } = {}) {
    const page = await browser.newPage({ deviceScaleFactor: scale, viewport: { width: 1000, height: 800 } });
    if (!webgl2) {
      await page.addInitScript(() => {
        const getContext = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
          return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
        };
      });
    }
    await page.goto(`${server.origin}/core-harness.html?pictures=${pictures}`);
    assert.equal(await page.evaluate(() => harness.init()), 0);
    return page;
  }
  const shot = async (page) => decode(await page.locator('#video1').screenshot());

  // Both ways of drawing show the same: WebGL, and RGBA on a 2D canvas.
  for (const pictures of ['webgl', '2d']) {
    await t.test(`${pictures}: scale modes on a canvas of another aspect ratio (1920 x 1080 on 800 x 600)`, async () => {
      const page = await openPage(1, { pictures });
      assert.deepEqual(await page.evaluate(() => harness.canvasSize()), [800, 600]);
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));

      // Per scale mode: what shows where (x, y, colour, what).
      const modes = [
        [0, [[50, 5, YELLOW, 'stretch: left band to the top'],  // 240 of 1920 px -> 100 of 800
          [300, 5, GREY, 'stretch: top left'], [500, 594, BLUE, 'stretch: bottom right']]],
        [1, [[400, 73, BLACK, 'fit: bar above (75 px)'], [300, 77, GREY, 'fit: picture below the bar'],
          [500, 522, BLUE, 'fit: picture above the lower bar'], [400, 526, BLACK, 'fit: bar below'],
          [50, 300, YELLOW, 'fit: full width kept']]],
        [2, [[2, 2, GREY, 'fill: the 240 px bands are cut off'], [797, 597, BLUE, 'fill: the right band is cut off'],
          [395, 295, GREY, 'fill: centre kept'], [405, 305, BLUE, 'fill: centre kept']]],
      ];
      for (const [mode, points] of modes) {
        await page.evaluate((m) => { harness.setScaleMode(m); harness.present(); }, mode);
        assertColours(await shot(page), points);
      }
      writeFileSync(path.join((mkdirSync(artifacts, { recursive: true }), artifacts), `renderer-modes-${pictures}.png`),
        await page.locator('#video1').screenshot());
    });

    await t.test(`${pictures}: rows padded past the width show no padding, at rotation 0 and 90`, async () => {
      const page = await openPage(1, { pictures });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_854.flv'));
      await page.evaluate(() => { harness.setScaleMode(0); harness.present(); });
      let image = await shot(page);
      for (const y of [10, 300, 590]) assertColour(image, 799, y, YELLOW, 'right band up to the last column');

      await page.evaluate(() => { harness.setCss(600, 800); harness.onResize(90, 0); harness.present(); });
      image = await shot(page);
      // Rotated a quarter turn, the picture's right edge runs along the bottom row.
      for (const x of [10, 300, 590]) assertColour(image, x, image.height - 1, YELLOW, 'right band on the bottom row');
    });

    await t.test(`${pictures}: rotations turn the picture clockwise`, async () => {
      const page = await openPage(1, { pictures });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));
      await page.evaluate(() => { harness.setScaleMode(1); harness.present(); });
      // The quadrants seen at the top left, top right, bottom left and bottom right.
      const turns = { 90: [GREEN, GREY, BLUE, RED], 180: [BLUE, GREEN, RED, GREY], 270: [RED, BLUE, GREY, GREEN] };
      for (const [rotation, seen] of Object.entries(turns)) {
        await page.evaluate((r) => { harness.onResize(r, 0); harness.present(); }, Number(rotation));
        const image = await shot(page);
        // A quarter turn stands the picture up in the middle (338 px wide); half a turn fills the width.
        const [xs, ys] = rotation === '180' ? [[250, 550], [200, 400]] : [[350, 450], [150, 450]];
        seen.forEach((colour, corner) => assertColour(image, xs[corner & 1], ys[corner >> 1], colour, `rotation ${rotation} corner ${corner}`));
        assertColour(image, rotation === '180' ? 400 : 100, rotation === '180' ? 40 : 300, BLACK, `rotation ${rotation}: bars`);
      }
    });

    await t.test(`${pictures}: a layout changed within one frame leaves nothing of the last one in the bars`, async () => {
      const page = await openPage(1, { pictures });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));
      // One task draws both layouts, so no frame is shown between them.
      await page.evaluate(() => { harness.setScaleMode(1); harness.present(); harness.onResize(90, 0); harness.present(); });
      const image = await shot(page);
      for (const x of [100, 700]) assertColour(image, x, 300, BLACK, 'bars of the quarter turn');
    });

    await t.test(`${pictures}: zoom 0.5 about a point, then back to the whole picture`, async () => {
      const page = await openPage(1, { pictures });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));
      await page.evaluate(() => { harness.setScaleMode(0); harness.present(); harness.setScaleLevel(480, 270, 0.5); harness.present(); });
      // Shown: picture x 240..1200 and y 135..675; the quadrant corner (960, 540) lands at 600, 450.
      let image = await shot(page);
      assertColour(image, 590, 440, GREY, 'zoomed top left');
      assertColour(image, 610, 440, RED, 'zoomed top right');
      assertColour(image, 590, 460, GREEN, 'zoomed bottom left');
      assertColour(image, 610, 460, BLUE, 'zoomed bottom right');
      assertColour(image, 3, 3, GREY, 'the band is outside the zoomed region');

      await page.evaluate(() => { harness.setScaleLevel(480, 270, 1.0); harness.present(); });
      image = await shot(page);
      assertColour(image, 3, 3, YELLOW, 'whole picture again');
      assertColour(image, 390, 290, GREY, 'corner back in the centre');
      assertColour(image, 410, 310, BLUE, 'corner back in the centre');
    });

    await t.test(`${pictures}: clearing is refused while started and turns the canvas black after stop`, async () => {
      const page = await openPage(1, { pictures });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));
      await page.evaluate(() => { harness.setScaleMode(0); harness.present(); });
      assert.equal(await page.evaluate(() => harness.clearView()), -1);
      assertColour(await shot(page), 250, 150, GREY, 'picture kept');
      await page.evaluate(() => harness.stop());
      assertColour(await shot(page), 250, 150, GREY, 'stop keeps the last picture');
      assert.equal(await page.evaluate(() => harness.clearView()), 0);
      const image = await shot(page);
      for (const [x, y] of [[250, 150], [550, 450], [5, 5]]) assertColour(image, x, y, BLACK, 'cleared');
    });
  }

  for (const webgl2 of [true, false]) {
    await t.test(`colours follow the limited-range BT.709 matrix (WebGL ${webgl2 ? 2 : 1})`, async () => {
      const page = await openPage(1, { webgl2 });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));
      await page.evaluate(() => { harness.setScaleMode(0); harness.present(); });
      const image = await shot(page);
      assertColour(image, 250, 150, GREY, 'grey');
      assertColour(image, 550, 150, RED, 'red');
      assertColour(image, 250, 450, GREEN, 'green');
      assertColour(image, 550, 450, BLUE, 'blue');
      assertColour(image, 50, 300, YELLOW, 'band');
    });
  }

  await t.test('WebGL and a 2D canvas show the same picture, within 2 per channel', async () => {
    const images = [];
    for (const pictures of ['webgl', '2d']) {
      const page = await openPage(1, { pictures });
      await page.evaluate(() => harness.play('/fixtures/colour_quads_1920.flv'));
      await page.evaluate(() => { harness.setScaleMode(1); harness.present(); });
      images.push(await shot(page));
      await page.close();
    }
    const [webgl, canvas2d] = images;
    for (let y = 10; y < 600; y += 40) {
      for (let x = 10; x < 800; x += 40) {
        if (Math.abs(x - 400) < 8 || Math.abs(y - 300) < 8 || Math.abs(x - 100) < 8 || Math.abs(x - 700) < 8 ||
            Math.abs(y - 75) < 8 || Math.abs(y - 525) < 8) continue;  // edges blend as each draws them
        const [a, b] = [webgl.at(x, y), canvas2d.at(x, y)];
        assert.ok(near(a, b, 2), `at ${x},${y}: WebGL ${a}, 2D ${b}`);
      }
    }
  });

  await t.test('the drawing buffer follows the CSS size times the pixel ratio, to the pixel', async () => {
    const page = await openPage(2);
    assert.deepEqual(await page.evaluate(() => harness.canvasSize()), [1600, 1200]);
    await page.evaluate(() => { harness.setCss(640, 360); harness.onResize(0, 0); });
    assert.deepEqual(await page.evaluate(() => harness.canvasSize()), [1280, 720]);
    const page1 = await openPage(1);
    await page1.evaluate(() => { harness.setCss(803, 597); harness.onResize(0, 0); });
    assert.deepEqual(await page1.evaluate(() => harness.canvasSize()), [803, 597], 'a few pixels: resized');
    // Twice the box on a screen of ratio 2: compared in device pixels, not with the CSS size.
    await page.evaluate(() => { harness.setCss(1280, 720); harness.onResize(0, 0); });
    assert.deepEqual(await page.evaluate(() => harness.canvasSize()), [2560, 1440]);
  });

  await t.test('a decoded stream frame, kept as an artifact', async () => {
    const page = await openPage();
    await page.evaluate(() => harness.play('/fixtures/h264_aac.flv'));
    await page.evaluate(() => harness.present(10));
    const notices = await page.evaluate(() => harness.notices);
    assert.deepEqual(notices.find((n) => n[0] === 'videoInfo'), ['videoInfo', 320, 240, 'h264']);
    mkdirSync(artifacts, { recursive: true });
    const png = await page.locator('#video1').screenshot();
    writeFileSync(path.join(artifacts, 'renderer-frame.png'), png);
    const image = decode(png);
    const distinct = new Set();
    for (let x = 100; x < 700; x += 50) distinct.add(image.at(x, 300).join(','));
    assert.ok(distinct.size > 3, 'the test pattern shows several colours');
  });
});
