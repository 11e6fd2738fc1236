// Lifetimes on the page: a core that cannot be loaded is reported (the
// promise LumoPlayer.load returns is rejected with the typed error, and an
// lm-player says so instead of loading for ever).
import test from 'node:test';
import assert from 'node:assert/strict';
import { collectLog, startShellPages } from './browser.mjs';

test('a media core that cannot be loaded is reported', async (t) => {
  const { origin, browser } = await startShellPages(t);
  const page = collectLog(await browser.newPage());
  await page.route(/\.wasm$/, (route) => route.fulfill({ status: 404, body: 'not here' }));
  await page.goto(`${origin}/control-live.html`);
  const element = page.locator('lm-player');
  await page.waitForFunction(() => document.querySelector('lm-player')?.shadowRoot
    .querySelector('.status').textContent !== '', undefined, { timeout: 15000 });
  assert.match(await element.evaluate((m) => m.shadowRoot.querySelector('.status').textContent),
    /^the media core failed to load: /, 'the element says why');
  assert.equal(await element.evaluate((m) => m.shadowRoot.querySelector('.status').className), 'status error');
  assert.equal(await element.evaluate((m) => m.loading), false, 'it is not left loading');

  // The page's own call: a rejection carrying the typed error; the element's
  // error event carries the same record.
  const outcome = await page.evaluate(async () => {
    const events = [];
    const media = document.createElement('lm-player');
    media.addEventListener('error', (event) => events.push(event.detail));
    document.body.append(media);
    const result = await LumoPlayer.load().then(() => 'loaded', (error) => ({
      isError: error instanceof Error, type: error.type, detail: error.detail, fatal: error.fatal, message: error.message,
    }));
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { result, events };
  });
  assert.equal(outcome.result.isError, true);
  assert.deepEqual({ ...outcome.result, isError: undefined, message: undefined },
    { isError: undefined, type: 'internal', detail: 'coreLoadFailed', fatal: true, message: undefined });
  assert.match(outcome.result.message, /^the media core failed to load: /);
  assert.equal(outcome.events.length, 1);
  assert.deepEqual({ ...outcome.events[0], message: undefined },
    { type: 'internal', detail: 'coreLoadFailed', fatal: true, message: undefined });
  await page.close();
});
