// Streams that change under the player, on the main page in headless Chromium
// through the shell's own serving code, from the loopback stream server: a
// second FLV header (two recordings joined), video stamped seconds ahead of
// its audio, AAC frames that carry their own ADTS header, a live stream whose
// server ends it cleanly (tried again) against a file's end (final), and a
// server that answers 404 or 503 when the stream is tried again.
import test from 'node:test';
import assert from 'node:assert/strict';
import { collectLog, logged, startShellPages } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';

test('streams that change under the player keep playing, and say so', async (t) => {
  const streams = await startServer({});
  t.after(() => streams.close());
  const { origin, browser } = await startShellPages(t);
  let serial = 0;
  const unique = () => `id=${process.pid}-${++serial}`;  // an address the server has not served yet

  // The main page with what its player raised: pictures (pts), tries, typed errors and warnings.
  async function openPage() {
    const page = collectLog(await browser.newPage({ viewport: { width: 1000, height: 900 } }));
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => typeof player === 'object' && player);
    await page.evaluate(() => {
      window.seen = { pictures: [], tries: [], errors: [], warnings: [] };
      player.on('picture', (pts) => seen.pictures.push(pts));
      player.on('reconnecting', (message, seconds) => seen.tries.push([message, seconds]));
      player.on('error', (message, error) => seen.errors.push({ ...error }));
      player.on('warning', (message, error) => seen.warnings.push({ ...error }));
    });
    return page;
  }
  async function play(page, url) {
    await page.fill('#url', url);
    await page.click('button:has-text("Play")');
  }
  const until = (page, what, predicate, arg, ms = 20000) =>
    page.waitForFunction(predicate, arg, { timeout: ms }).catch(async () => {
      const seen = await page.evaluate(() => JSON.stringify({ ...seen, pictures: seen.pictures.slice(-5) }));
      throw new Error(`timed out waiting for ${what}; seen ${seen}; page log:\n${page.log.slice(-15).join('\n')}`);
    });
  const seen = (page) => page.evaluate(() => window.seen);
  const stats = (page) => page.evaluate(() => ['buf1', 'fps1'].map((id) => Number(document.getElementById(id).textContent)));

  await t.test('two recordings joined: the second header starts reading again and both play to the end', async () => {
    const page = await openPage();
    // quads_aac.flv twice: 4 s each, the second from timestamp 0 again behind its own header.
    await play(page, `${streams.http}/live/quads_joined.flv`);
    await until(page, 'pictures of the second recording', () => seen.pictures.filter((pts) => pts > 4500).length >= 50);
    assert.ok(page.log.some((l) => l.includes('a new FLV header: the stream starts again')), 'said in the log');
    // A file played on demand that ends stays ended.
    await until(page, 'the end', () => seen.errors.length > 0);
    await page.waitForTimeout(1500);
    const { errors, tries } = await seen(page);
    assert.deepEqual(errors.map((e) => e.detail), ['streamEnded']);
    assert.deepEqual(tries, []);
    assert.equal(await page.evaluate(() => player.started), false);
    await page.close();
  });

  await t.test('video stamped 10 s ahead of its audio is re-based onto the audio clock, said once', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/quads_aac.flv?loop=1&faults=videoahead@${Date.now()}+10000`);
    await until(page, 'the clocksApart warning', () => seen.warnings.some((w) => w.detail === 'clocksApart'));
    const shown = (await seen(page)).pictures.length;
    await page.waitForTimeout(4000);
    const { pictures, warnings } = await seen(page);
    assert.ok(pictures.length - shown >= 60, `${pictures.length - shown} pictures in 4 s after the warning`);
    const [buf, fps] = await stats(page);
    assert.ok(buf < 3000 && fps >= 15, `the video queue stays short and pictures flow: buf ${buf}, fps ${fps}`);
    assert.deepEqual(warnings.filter((w) => w.detail === 'clocksApart'),
      [{ type: 'media', detail: 'clocksApart', fatal: false, message: 'video is stamped 10.0 s ahead of audio: it follows the audio clock' }]);
    await page.close();
  });

  await t.test('AAC frames with their own ADTS header play with sound and audioInfo', async () => {
    const page = await openPage();
    await play(page, `${streams.http}/live/quads_adts.flv?loop=1`);
    assert.ok(await logged(page, 'player on audio info samplerate=44100 channels=2 codec=aac'));
    await until(page, 'pictures', () => seen.pictures.length >= 25);
    await page.waitForTimeout(1000);
    assert.ok(await page.evaluate(() => player.audio.level()) > 0.01, 'the audio output is not silent');
    await page.close();
  });

  await t.test('a live stream the server ends cleanly is tried again; a file that ends is not', async () => {
    const page = await openPage();
    const cases = [
      [`${streams.http}/live/quads_aac.flv?live=1`, 'liveEnded', true],
      [`${streams.ws}/live/quads_aac.flv?live=1`, 'liveEnded', true],
      [`${streams.http}/live/quads_aac.flv`, 'streamEnded', false],
      [`${streams.ws}/live/quads_aac.flv`, 'streamEnded', false],
    ];
    for (const [address, detail, retried] of cases) {
      await page.evaluate(() => { player.stop(); seen.pictures = []; seen.tries = []; seen.errors = []; });
      await play(page, address);
      await until(page, `the end of ${address}`, () => seen.errors.length > 0);
      const { errors } = await seen(page);
      assert.equal(errors[0].detail, detail, address);
      if (retried) {
        await until(page, 'a try', () => seen.tries.length > 0);
        assert.deepEqual((await seen(page)).tries[0], ['the stream ended', 1], address);
        const before = (await seen(page)).pictures.length;
        await until(page, 'pictures of the try', (n) => seen.pictures.length > n + 10, before);
        assert.ok(await page.evaluate(() => player.started), address);
      } else {
        await page.waitForTimeout(1500);
        assert.deepEqual((await seen(page)).tries, [], address);
        assert.equal(await page.evaluate(() => player.started), false, address);
      }
    }
    await page.close();
  });

  await t.test('after the stream played, a 404 or 503 is asked again every 30 s; at the first start it stops', async () => {
    const page = await openPage();
    for (const status of [404, 503]) {
      await page.evaluate(() => { player.stop(); seen.tries = []; seen.errors = []; });
      // Plays 4 s, ends cleanly (tried again at once), and the same address then answers `status`.
      await play(page, `${streams.http}/live/quads_aac.flv?live=1&afterwards=${status}&${unique()}`);
      await until(page, `the try that meets ${status}`, () => seen.tries.length >= 2);
      const { tries, errors } = await seen(page);
      const text = status === 404 ? 'HTTP 404 Not Found' : 'HTTP 503 Service Unavailable';
      assert.deepEqual(tries.slice(0, 2), [['the stream ended', 1], [text, 30]]);
      assert.deepEqual(errors.at(-1), { type: 'network', detail: 'httpStatus', status, message: text, fatal: true });
      await until(page, 'the status line', (want) => document.getElementById('status1').textContent === want,
        `${text} \u2014 trying again in 30 s`);
      assert.ok(await page.evaluate(() => player.reconnecting), 'a try is planned');
    }
    // A page's own start whose first answer is 404 stops, as before.
    await page.evaluate(() => { player.stop(); seen.tries = []; seen.errors = []; });
    await play(page, `${streams.http}/live/missing.flv`);
    await until(page, 'the 404', () => seen.errors.length > 0);
    await page.waitForTimeout(1500);
    assert.deepEqual((await seen(page)).tries, []);
    assert.equal(await page.evaluate(() => player.reconnecting), false);
    await page.close();
  });
});
