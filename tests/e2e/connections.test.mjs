// Sixteen HTTP-FLV tiles from one server on the wall page, in headless
// Chromium (WebView2's engine) through the shell's own serving code. The web
// view opens at most six HTTP/1.1 connections to one server: without the
// shell's relay (a page outside the window) the six play and each of the
// other ten says why it waits; with the relay's secret handed to the page, as
// the window hands it, all sixteen play, and a server that goes away gives
// the typed error and the reconnect rule's tries as a direct stream does.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startBundleServer } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { CONNECTIONS_PER_SERVER, heldBackMessage } from '../../web/src/io/loader.js';

const TILES = 16;

// The wall at 16 tiles, each tile's typed warnings and errors gathered on its
// element, every tile started on `address(i)`.
async function wallOfSixteen(browser, origin, address, relay) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  if (relay) await page.addInitScript((given) => { globalThis.lumoRelay = Object.freeze(given); }, relay);
  await page.goto(`${origin}/wall.html`);
  await page.evaluate(() => localStorage.removeItem('lumo-wall'));
  await page.reload();
  await page.selectOption('#size', String(TILES));
  await page.waitForFunction((n) => [...document.querySelectorAll('lm-player')].filter((m) => m.player).length === n,
    TILES, { timeout: 30000 });
  await page.evaluate(() => {
    for (const m of document.querySelectorAll('lm-player')) {
      m.said = [];
      for (const kind of ['warning', 'error', 'reconnecting']) {
        m.player.on(kind, (message, error) => m.said.push({ kind, message, ...(typeof error === 'object' ? error : {}) }));
      }
    }
  });
  const tiles = page.locator('.tile');
  for (let i = 0; i < TILES; i++) {
    await tiles.nth(i).locator('input.address').fill(address(i));
    await tiles.nth(i).locator('button.play').click();
  }
  return page;
}

const playing = (page) => page.$$eval('lm-player', (all) => all.map((m) => m.readyState === 4 && !m.paused && m.picturesShown > 0));
const said = (page) => page.$$eval('lm-player', (all) => all.map((m) => m.said));

test('sixteen HTTP tiles from one server: the six the web view connects play, the others say why', async (t) => {
  const streams = await startServer({});
  t.after(() => streams.close());
  const bundle = await startBundleServer();
  t.after(() => bundle.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const server = `127.0.0.1:${streams.port}`;
  const page = await wallOfSixteen(browser, bundle.origin, (i) => `${streams.http}/live/quads_small.flv?loop=1&tile=${i}`);
  const heldBack = (records) => records.some((r) => r.kind === 'warning' && r.detail === 'connectionsHeld');
  // Every tile plays or has said why it does not.
  await page.waitForFunction((n) => [...document.querySelectorAll('lm-player')].filter((m) =>
    (m.readyState === 4 && m.picturesShown > 0) || m.said.some((r) => r.detail === 'connectionsHeld')).length === n,
  TILES, { timeout: 60000 }).catch(async (error) => {
    throw new Error(`${error.message}: playing ${await playing(page)}; said ${JSON.stringify(await said(page))}`);
  });
  const [shown, records] = [await playing(page), await said(page)];
  assert.equal(shown.filter(Boolean).length, CONNECTIONS_PER_SERVER, `tiles playing: ${shown}`);
  for (const [i, tile] of records.entries()) {
    if (shown[i]) continue;
    const warning = tile.find((r) => r.detail === 'connectionsHeld');
    assert.ok(heldBack(tile), `tile ${i + 1} says why it waits: ${JSON.stringify(tile)}`);
    assert.deepEqual(warning, { kind: 'warning', message: heldBackMessage(server), type: 'network',
      detail: 'connectionsHeld', fatal: false }, `tile ${i + 1}`);
  }
  const line = await page.locator('.tile').nth(shown.indexOf(false)).locator('lm-player .status').textContent();
  assert.match(line, /waiting for a connection|no data for/, 'the status line of a tile that waits');
});

test('sixteen HTTP tiles from one server all play through the shell\'s relay, and a server that goes gives the same typed errors', async (t) => {
  const streams = await startServer({});
  const bundle = await startBundleServer(undefined, { relay: true });
  t.after(() => bundle.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await wallOfSixteen(browser, bundle.origin,
    (i) => (i === TILES - 1 ? `${streams.http}/live/no-such-stream.flv` : `${streams.http}/live/quads_small.flv?loop=1&tile=${i}`),
    bundle.relay);
  // The last tile asks for a stream the server does not have: its HTTP 404 comes through as it is.
  await page.waitForFunction((n) => [...document.querySelectorAll('lm-player')].slice(0, n - 1)
    .every((m) => m.readyState === 4 && m.picturesShown > 0), TILES, { timeout: 60000 })
    .catch(async (error) => { throw new Error(`${error.message}: playing ${await playing(page)}`); });
  const records = await said(page);
  assert.ok(records.slice(0, TILES - 1).every((tile) => !tile.some((r) => r.detail === 'connectionsHeld')),
    `no tile waits: ${JSON.stringify(records)}`);
  assert.deepEqual(records[TILES - 1].find((r) => r.kind === 'error'), { kind: 'error', message: 'HTTP 404 Not Found',
    type: 'network', detail: 'httpStatus', status: 404, fatal: true });
  assert.ok(!records[TILES - 1].some((r) => r.kind === 'reconnecting'), 'a 404 at the first start is not tried again');
  // Every tile keeps showing pictures (on a machine busy with other tests a tile may pause for a moment).
  const before = await page.$$eval('lm-player', (all) => all.map((m) => m.picturesShown));
  await page.waitForFunction((shown) => [...document.querySelectorAll('lm-player')].slice(0, shown.length - 1)
    .every((m, i) => m.picturesShown > shown[i]), before, { timeout: 15000 }).catch(() => {});
  const after = await page.$$eval('lm-player', (all) => all.map((m) => m.picturesShown));
  assert.ok(after.slice(0, TILES - 1).every((n, i) => n > before[i]), `every tile moves: ${before} -> ${after}`);

  // The server goes away: each playing tile loses its stream, is told so, and tries again.
  streams.close();
  await page.waitForFunction((n) => [...document.querySelectorAll('lm-player')].slice(0, n - 1)
    .every((m) => m.said.some((r) => r.kind === 'reconnecting')
      && m.said.some((r) => r.kind === 'error' && r.detail === 'connectionRefused')), TILES, { timeout: 30000 })
    .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await said(page))}`); });
  for (const tile of (await said(page)).slice(0, TILES - 1)) {
    const errors = tile.filter((r) => r.kind === 'error');
    assert.deepEqual(errors[0], { kind: 'error', message: 'connection lost', type: 'network', detail: 'connectionLost',
      fatal: true });
    assert.deepEqual(errors[1], { kind: 'error', message: 'connection refused', type: 'network',
      detail: 'connectionRefused', fatal: true });
    assert.deepEqual(tile.find((r) => r.kind === 'reconnecting'), { kind: 'reconnecting', message: 'connection lost' });
  }
});
