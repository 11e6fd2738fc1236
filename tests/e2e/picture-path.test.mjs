// How pictures reach the screen in Chromium: the choice between WebGL and a 2D
// canvas (the page's setting, the shell's hint, the WebGL renderer's name),
// and pictures on a 2D canvas with the fixture's colours in each scale mode
// and rotation, decoded on the page's thread, in the worker and by WebCodecs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { collectLog, startPlayerPages } from './browser.mjs';
import { BLACK, BLUE, GREEN, GREY, RED, YELLOW, assertColour, assertColours, decode } from './pixels.mjs';

// Makes the page's WebGL look like `renderer`'s, with no performance caveat.
function pretendRenderer(renderer) {
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, options) {
    return getContext.call(this, kind, options && { ...options, failIfMajorPerformanceCaveat: false });
  };
  for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
    const getParameter = Context.prototype.getParameter;
    Context.prototype.getParameter = function (name) {
      const info = this.getExtension('WEBGL_debug_renderer_info');
      return info && name === info.UNMASKED_RENDERER_WEBGL ? renderer : getParameter.call(this, name);
    };
  }
}

const GPU = 'ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)';

test('pictures on a 2D canvas or with WebGL', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);
  const stream = `${streams.http}/live/quads_aac.flv?loop=1`;

  async function open(query, { renderer, shellGpu, width = 640, height = 360 } = {}) {
    const page = collectLog(await browser.newPage({ viewport: { width: 900, height: 700 } }));
    if (renderer) await page.addInitScript(pretendRenderer, renderer);
    if (shellGpu !== undefined) await page.addInitScript((gpu) => { globalThis.lumoShell = Object.freeze({ gpu }); }, shellGpu);
    await page.addInitScript(([w, h]) => {
      addEventListener('DOMContentLoaded', () => Object.assign(document.getElementById('video1').style, { width: `${w}px`, height: `${h}px` }));
    }, [width, height]);
    await page.goto(`${origin}/player.html?${query}&stream=${encodeURIComponent(stream)}`);
    await page.waitForFunction(() => window.pictures > 3, undefined, { timeout: 20000 }).catch((error) => {
      throw new Error(`${error.message}\n${page.log.slice(-10).join('\n')}`);
    });
    return page;
  }

  await t.test('the choice follows the page, the shell and the WebGL renderer, said once', async () => {
    const cases = [
      { name: 'this machine (software WebGL)', path: '2d' },
      { name: 'a GPU', renderer: GPU, path: 'webgl', why: 'NVIDIA GeForce' },
      { name: 'llvmpipe', renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)', path: '2d', why: 'llvmpipe' },
      { name: 'WARP', renderer: 'ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)', path: '2d' },
      { name: 'the shell knows there is no GPU', renderer: GPU, shellGpu: false, path: '2d', why: 'the window has no GPU' },
      { name: 'the page asks for WebGL', query: 'pictures=webgl', path: 'webgl', why: 'the page asks for it' },
      { name: 'the page asks for a 2D canvas', renderer: GPU, query: 'pictures=2d', path: '2d', why: 'the page asks for it' },
    ];
    for (const c of cases) {
      const page = await open(c.query || 'pictures=auto', c);
      const said = page.log.filter((line) => line.startsWith('LumoPlayer: pictures are drawn'));
      assert.equal(said.length, 1, `${c.name}: said once\n${said.join('\n')}`);
      assert.match(said[0], c.path === '2d' ? /on a 2D canvas/ : /with WebGL/, c.name);
      if (c.why) assert.ok(said[0].includes(c.why), `${c.name}: ${said[0]}`);
      // A canvas keeps the kind of context it was first given.
      const kind = await page.evaluate(() => (document.getElementById('video1').getContext('2d') ? '2d' : 'webgl'));
      assert.equal(kind, c.path, c.name);
      await page.close();
    }
  });

  const shot = async (page) => decode(await page.locator('#video1').screenshot());

  await t.test('a canvas WebGL drew on keeps drawing with WebGL when the page asks for a 2D canvas later', async () => {
    const page = await open('pictures=webgl');
    await page.evaluate((address) => { LumoPlayer.setPicturePath('2d'); player.stop(); player.start(address); }, stream);
    await page.waitForFunction((n) => window.pictures > n + 10, await page.evaluate(() => window.pictures));
    assert.equal(await page.evaluate(() => (document.getElementById('video1').getContext('2d') ? '2d' : 'webgl')), 'webgl');
    assertColours(await shot(page), [[480, 270, BLUE, 'bottom right']], 'still drawn');
    await page.close();
  });

  // A 640 x 360 picture of four quadrants and yellow side bands (80 px) in a 640 x 480 box.
  const MODES = [
    [0, [[20, 240, YELLOW, 'band'], [160, 120, GREY, 'top left'], [480, 120, RED, 'top right'],
      [160, 360, GREEN, 'bottom left'], [480, 360, BLUE, 'bottom right']]],
    [1, [[320, 30, BLACK, 'bar above'], [320, 450, BLACK, 'bar below'], [20, 240, YELLOW, 'band'],
      [200, 150, GREY, 'top left'], [440, 150, RED, 'top right'], [200, 330, GREEN, 'bottom left'], [440, 330, BLUE, 'bottom right']]],
    [2, [[5, 120, GREY, 'band cut off'], [200, 120, GREY, 'top left'], [440, 120, RED, 'top right'],
      [200, 360, GREEN, 'bottom left'], [440, 360, BLUE, 'bottom right']]],
  ];
  // Turned a quarter clockwise, whole: 270 x 480 in the middle, the bands at the top and bottom.
  const TURNED = [[100, 240, BLACK, 'bar at the side'], [320, 20, YELLOW, 'band on top'], [250, 150, GREEN, 'top left'],
    [390, 150, GREY, 'top right'], [250, 330, BLUE, 'bottom left'], [390, 330, RED, 'bottom right']];

  for (const [where, query, turns] of [['the page\'s thread', '', true], ['the worker', 'worker=1', true],
    ['WebCodecs', 'decode=wcs', false]]) {
    await t.test(`decoded on ${where}: the 2D canvas shows the colours in each scale mode${turns ? ' and turned' : ''}`, async () => {
      const page = await open(`pictures=2d&${query}`, { width: 640, height: 480 });
      if (query === 'decode=wcs') {
        assert.ok(!page.log.some((l) => l.startsWith('Hardware decoding is not supported')), 'WebCodecs decodes');
        // Its pictures go through the core's conversion, not the web view's drawImage.
        await page.evaluate(() => {
          const convert = player.core._lp_convert_planes;
          window.conversions = 0;
          player.core._lp_convert_planes = (...args) => { window.conversions++; return convert(...args); };
        });
      }
      for (const [mode, points] of MODES) {
        await page.evaluate((m) => player.setScaleMode(m), mode);
        await page.waitForFunction((n) => window.pictures > n + 2, await page.evaluate(() => window.pictures));
        assertColours(await shot(page), points, `${where}, scale mode ${mode}`);
      }
      if (turns) {
        await page.evaluate(() => { player.setScaleMode(1); player.instance.onResize(90, 0); });
        await page.waitForFunction((n) => window.pictures > n + 2, await page.evaluate(() => window.pictures));
        assertColours(await shot(page), TURNED, `${where}, turned`);
      } else {
        assert.ok(await page.evaluate(() => window.conversions) > 5, 'converted by the core');
      }
      await page.close();
    });
  }

  await t.test('the worker sends RGBA at the box\'s size, smaller than the planes, and a screenshot whole', async () => {
    const page = await browser.newPage();
    await page.addInitScript(() => {
      const Native = window.Worker;
      window.replies = [];
      window.Worker = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', ({ data }) => {
            if (data.reply) window.replies.push([new DataView(data.reply).getUint32(0), data.reply.byteLength]);
          });
        }
      };
      addEventListener('DOMContentLoaded', () => Object.assign(document.getElementById('video1').style, { width: '320px', height: '180px' }));
    });
    await page.goto(`${origin}/player.html?pictures=2d&worker=1&stream=${encodeURIComponent(stream)}`);
    await page.waitForFunction(() => window.pictures > 5, undefined, { timeout: 20000 });
    const replies = await page.evaluate(() => window.replies.slice(-3));
    const RGBA = 26;  // FFmpeg's AV_PIX_FMT_RGBA
    const HEADER = 36;  // the picture message's header (core/video/worker/worker_message.h)
    for (const [format, length] of replies) {
      assert.equal(format, RGBA);
      assert.equal(length, HEADER + 320 * 180 * 4, 'the box\'s pixels');
      assert.ok(length < HEADER + 640 * 360 * 1.5, 'fewer bytes than the decoded planes');
    }
    const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => player.screenshot('whole.png', 'png'))]);
    const image = decode(execFileSync('cat', [await download.path()]));
    assert.deepEqual([image.width, image.height], [640, 360], 'the whole picture');
    assertColour(image, 480, 270, BLUE, 'the saved picture');
    await page.close();
  });
});
