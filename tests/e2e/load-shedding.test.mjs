// Load shedding in Chromium: a page whose thread is slowed to a fraction of
// its speed cannot decode a 720p30 H.264 stream in time. The decoder skips
// pictures instead of falling further behind: the sound goes on, pictures
// keep coming, the stats count the skipped ones, and once the page has its
// speed back the pictures are on time and nothing is skipped.
import test from 'node:test';
import assert from 'node:assert/strict';
import { collectLog, startPlayerPages } from './browser.mjs';

test('a decoder that cannot keep up sheds pictures, not sound', async (t) => {
  const { streams, origin, browser } = await startPlayerPages(t);
  const page = collectLog(await browser.newPage());
  const stream = `${streams.http}/live/bench_720p30_h264.flv?loop=1`;
  await page.goto(`${origin}/player.html?stream=${encodeURIComponent(stream)}&buffer=500`);
  await page.waitForFunction(() => window.pictures > 10, undefined, { timeout: 30000 });
  await page.evaluate(() => {
    window.skipped = 0;
    window.secondsShedding = 0;
    player.on('stats', (s) => {
      window.skipped += s.skipped;
      window.lastSkipped = s.skipped;
      window.threads = Math.max(window.threads || 0, s.threads);
      if (s.skipped) window.secondsShedding++;
    });
  });
  // Samples of the sound's level and of the pictures shown, every 100 ms.
  const watch = (ms) => page.evaluate((duration) => new Promise((resolve) => {
    const levels = [];
    const pictures = window.pictures;
    const timer = setInterval(() => levels.push(player.audio.level()), 100);
    setTimeout(() => {
      clearInterval(timer);
      resolve({ levels, pictures: window.pictures - pictures });
    }, duration);
  }), ms);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 12 });
  await page.waitForTimeout(2000);
  const slowed = await watch(6000);
  const { skipped, threads } = await page.evaluate(() => ({ skipped: window.skipped, threads: window.threads }));
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const silent = slowed.levels.filter((level) => level < 0.01).length;
  t.diagnostic(`slowed 12x for 6 s: ${slowed.pictures} pictures shown, ${skipped} skipped, ${silent} of ${slowed.levels.length} sound samples silent, up to ${threads} decoding threads`);
  assert.ok(skipped > 0, `pictures skipped while slowed: ${skipped}`);
  // Pictures keep coming: a decoder that stays late falls back to key pictures
  // (one a second in this stream), of which one or two may come late on a busy machine.
  assert.ok(slowed.pictures >= 4, `pictures kept coming: ${slowed.pictures} in 6 s`);
  assert.ok(silent <= slowed.levels.length / 10, `sound went on: ${silent} of ${slowed.levels.length} samples silent`);

  // At full speed again the decoder catches up and stops skipping.
  await page.waitForFunction(() => window.lastSkipped === 0, undefined, { timeout: 15000 });
  await page.waitForTimeout(1500);
  const after = await watch(3000);
  assert.ok(after.pictures >= 60, `on time again: ${after.pictures} pictures in 3 s`);
  assert.equal(await page.evaluate(() => window.lastSkipped), 0);
  await page.close();
});
