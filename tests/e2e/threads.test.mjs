// Which core a page gets: the threaded one where the page is cross-origin
// isolated (the shell's answers make its pages so), on the page's thread and
// in the video worker; the single-threaded one elsewhere. Streams of other
// origins keep playing under the isolation's headers, over HTTP and WebSocket.
import test from 'node:test';
import assert from 'node:assert/strict';
import { collectLog, logged, serveFolders, startShellPages } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';

test('the threaded core where the page is cross-origin isolated, the single-threaded one elsewhere', async (t) => {
  const streams = await startServer();  // another origin than the pages'
  t.after(() => streams.close());
  const { origin, browser } = await startShellPages(t);
  const picturesAfter = (page, from, what) => page.waitForFunction((n) => window.shown > n, from, { timeout: 20000 })
    .catch(() => { throw new Error(`no pictures: ${what}; page log:\n${page.log.slice(-12).join('\n')}`); });

  await t.test('the main page is isolated, runs the threaded core and plays HTTP and WebSocket streams of another origin', async () => {
    const page = collectLog(await browser.newPage());
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => typeof player === 'object' && player);
    assert.equal(await page.evaluate(() => crossOriginIsolated), true);
    await logged(page, 'LumoPlayer: the threaded core (the page is cross-origin isolated)');
    await page.evaluate(() => { window.shown = 0; player.on('picture', () => { window.shown++; }); });
    for (const base of [streams.http, streams.ws]) {
      const before = await page.evaluate(() => window.shown);
      await page.fill('#url', `${base}/live/h264_aac.flv?loop=1`);
      await page.click('button:has-text("Play")');
      await picturesAfter(page, before + 25, base);
      const stats = await page.evaluate(() => new Promise((resolve) => player.on('stats', resolve)));
      assert.equal(stats.threads, 1, 'a stream one thread keeps up with is decoded on one');
      await page.click('button:has-text("Stop")');
    }
    assert.ok(!page.log.some((l) => l.startsWith('pageerror')), page.log.join('\n'));
    await page.close();
  });

  await t.test('the video worker of an isolated page runs the threaded core too', async () => {
    const page = collectLog(await browser.newPage());
    await page.goto(`${origin}/wall.html`);
    await page.waitForFunction(() => document.querySelector('lm-player')?.player);
    await page.evaluate((url) => {
      window.shown = 0;
      const media = document.querySelector('lm-player');
      media.player.on('picture', () => { window.shown++; });
      media.src = url;
      if (media.paused) media.play();
    }, `${streams.ws}/live/hevc_aac.flv?loop=1`);
    await picturesAfter(page, 25, 'the wall\'s first tile');
    await logged(page, 'LumoPlayer: video worker ready');
    await logged(page, 'LumoPlayer worker: the threaded core');
    await page.close();
  });

  await t.test('a page that is not isolated runs the single-threaded core and plays', async () => {
    const pages = await serveFolders({ '/dist/': 'web/dist', '/': 'tests/e2e/pages' });
    t.after(() => pages.close());
    for (const worker of ['0', '1']) {
      const page = collectLog(await browser.newPage());
      await page.goto(`${pages.origin}/player.html?worker=${worker}&stream=${encodeURIComponent(`${streams.http}/live/hevc_aac.flv?loop=1`)}`);
      assert.equal(await page.evaluate(() => crossOriginIsolated), false);
      await logged(page, 'LumoPlayer: the single-threaded core (the page is not cross-origin isolated)');
      await page.waitForFunction(() => window.pictures > 25, undefined, { timeout: 20000 });
      assert.ok(!page.log.some((l) => l.includes('worker: the threaded core')), `worker=${worker}`);
      await page.close();
    }
  });
});
