// Each of the player script's three audio engines plays sound in Chromium.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startPlayerPages } from './browser.mjs';

test('audio engines', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);

  for (const engine of ['default', 'buffered', 'worklet']) {
    await t.test(`the ${engine} engine plays the stream's tone`, async () => {
      const page = await browser.newPage();
      const stream = encodeURIComponent(`${streams.http}/live/quads_aac.flv?loop=1`);
      await page.goto(`${origin}/player.html?engine=${engine}&stream=${stream}`);
      await page.waitForFunction(() => window.audioInfo, undefined, { timeout: 15000 });
      assert.deepEqual(await page.evaluate(() => window.audioInfo), [44100, 2, 'aac']);
      let loudest = 0;
      for (let i = 0; i < 30 && loudest < 0.05; i++) {
        await page.waitForTimeout(100);
        loudest = Math.max(loudest, await page.evaluate(() => player.audio.level()));
      }
      assert.ok(loudest >= 0.05, `output level ${loudest}`);
      const stats = await page.evaluate(() => new Promise((resolve) => player.on('stats', resolve)));
      assert.ok(stats.abps > 0, 'audio packets are decoded');
      await page.close();
    });
  }
});
