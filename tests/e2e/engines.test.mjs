// Each of the player script's three audio engines plays sound in Chromium.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startPlayerPages } from './browser.mjs';

// The loudest output level `who` (a player on the page) reaches within 3 s.
async function loudestLevel(page, who) {
  let level = 0;
  for (let i = 0; i < 30 && level < 0.05; i++) {
    await page.waitForTimeout(100);
    level = Math.max(level, await page.evaluate((name) => window[name].audio?.level() ?? 0, who));
  }
  return level;
}

test('audio engines', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);

  for (const engine of ['default', 'buffered', 'worklet']) {
    await t.test(`the ${engine} engine plays the stream's tone`, async () => {
      const page = await browser.newPage();
      const stream = encodeURIComponent(`${streams.http}/live/quads_aac.flv?loop=1`);
      await page.goto(`${origin}/player.html?engine=${engine}&stream=${stream}`);
      await page.waitForFunction(() => window.audioInfo, undefined, { timeout: 15000 });
      assert.deepEqual(await page.evaluate(() => window.audioInfo), [44100, 2, 'aac']);
      const loudest = await loudestLevel(page, 'player');
      assert.ok(loudest >= 0.05, `output level ${loudest}`);
      const stats = await page.evaluate(() => new Promise((resolve) => player.on('stats', resolve)));
      assert.ok(stats.abps > 0, 'audio packets are decoded');
      await page.close();
    });
  }
});

// A wall's players share one audio context (one stream for the browser to mix,
// not one per player): a player that goes leaves the others' sound playing,
// and the last one closes the context.
test('the page\'s players share one audio context', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);
  const page = await browser.newPage();
  t.after(() => page.close());
  await page.addInitScript(() => {
    const Real = window.AudioContext;
    window.contexts = [];
    window.AudioContext = class extends Real {
      constructor(...args) {
        super(...args);
        window.contexts.push(this);
      }
    };
  });
  const stream = `${streams.http}/live/quads_aac.flv?loop=1`;
  await page.goto(`${origin}/player.html?stream=${encodeURIComponent(stream)}`);
  await page.waitForFunction(() => window.audioInfo, undefined, { timeout: 15000 });
  await page.evaluate((address) => {
    const canvas = document.createElement('canvas');
    canvas.id = 'video2';
    document.body.append(canvas);
    window.second = new LumoPlayer();
    second.setView('video2');
    second.start(address);
  }, stream);
  assert.ok(await loudestLevel(page, 'second') >= 0.05, 'the second player plays its sound');
  assert.equal(await page.evaluate(() => window.contexts.length), 1, 'one context for both');
  await page.evaluate(() => player.destroy());
  assert.ok(await loudestLevel(page, 'second') >= 0.05, 'the second player\'s sound goes on when the first goes');
  assert.equal(await page.evaluate(() => window.contexts[0].state), 'running');
  await page.evaluate(() => second.destroy());
  await page.waitForFunction(() => window.contexts[0].state === 'closed', undefined, { timeout: 5000 });
});
