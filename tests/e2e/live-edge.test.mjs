// A looping sample stream plays like a live source for minutes: the buffer
// (BUFFER, the queued video) stays where it settled instead of creeping up.
import test from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

test('the buffer stays flat for two minutes of a looping stream', { timeout: 4 * 60 * 1000 }, async (t) => {
  const streams = await startServer({});
  t.after(() => streams.close());
  const server = await serveFolders({ '/dist/': 'web/dist', '/': 'tests/e2e/pages' });
  t.after(() => server.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());

  const page = await browser.newPage();
  const stream = encodeURIComponent(`${streams.http}/live/quads_aac.flv?loop=1`);
  await page.goto(`${server.origin}/worker.html?worker=0&buffer=500&stream=${stream}`);
  const buffer = [];
  for (let second = 0; second < 120; second++) {
    await sleep(1000);
    buffer.push(await page.evaluate(() => (window.stats ? window.stats.buf : null)));
  }
  const settled = buffer.slice(20);
  assert.ok(settled.every((b) => b !== null && b >= 300 && b <= 800), `BUFFER by second: ${buffer.join(' ')}`);
  const rise = mean(settled.slice(-30)) - mean(settled.slice(0, 30));
  assert.ok(Math.abs(rise) < 60, `BUFFER moved ${rise.toFixed(0)} ms in ${settled.length} s: ${buffer.join(' ')}`);
});
