// A camera set up anew with the other codec mid-stream (a new configuration
// record, timestamps going on): pictures go on, on the page, in the worker
// and through WebCodecs, and videoInfo names the new codec and size. Where
// the web view cannot decode the new codec the core takes over and says so.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startPlayerPages } from './browser.mjs';

test('a codec change under the player', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);
  const cases = [
    { fixture: 'codec_change_h264_hevc.flv', infos: [[320, 240, 'h264'], [640, 360, 'hevc']], first: 50 },
    { fixture: 'codec_change_hevc_h264.flv', infos: [[640, 360, 'hevc'], [320, 240, 'h264']], first: 100 },
  ];
  const paths = [
    { name: 'page', query: '' },
    { name: 'worker', query: '&worker=1' },
    { name: 'WebCodecs', query: '&decode=wcs' },
  ];
  for (const c of cases) {
    for (const p of paths) {
      await t.test(`${c.fixture}, ${p.name}`, async () => {
        const page = await browser.newPage();
        const stream = `${streams.http}/live/${c.fixture}`;
        await page.goto(`${origin}/player.html?buffer=300${p.query}&stream=${encodeURIComponent(stream)}`);
        // Pictures of the second part come (the first has `first` of them).
        await page.waitForFunction((n) => window.pictures > n + 20, c.first, { timeout: 20000 });
        const seen = await page.evaluate(() => ({ infos: window.videoInfos, warnings: window.warnings }));
        if (p.name !== 'WebCodecs') {
          assert.deepEqual(seen.infos, c.infos);
          assert.deepEqual(seen.warnings, []);
        } else {
          // The web view decodes what it can; a codec it cannot is the core's from then on, said once.
          const unsupported = seen.warnings.filter((w) => w.detail === 'feedUnsupported');
          assert.ok(unsupported.length <= 1, JSON.stringify(seen.warnings));
          assert.deepEqual(seen.infos.at(-1), c.infos.at(-1), JSON.stringify(seen.infos));
        }
        await page.close();
      });
    }
  }
});
