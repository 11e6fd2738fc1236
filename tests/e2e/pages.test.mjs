// The bundle's other pages in headless Chromium, served by the shell's own
// serving code, with the local demo server in the place of the pages' demo
// server (wss://localhost:8443, the default host setting).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { WebSocket } from 'ws';
import { collectLog, logged, root, startShellPages } from './browser.mjs';
import { startDemoServer } from '../../tools/demo-server/server.mjs';

const DEMO = 'wss://localhost:8443';
const artifacts = path.join(root, 'build/artifacts');
const keepShot = (page, name) => {
  mkdirSync(artifacts, { recursive: true });
  return page.screenshot({ path: path.join(artifacts, name), fullPage: true });
};

// Records the page's calls of player operations (and of the static ones) as
// they happen, by wrapping the class when the player script defines it.
function recordPlayerCalls() {
  window.playerCalls = [];
  let defined;
  Object.defineProperty(window, 'LumoPlayer', {
    configurable: true,
    get: () => defined,
    set(cls) {
      defined = cls;
      const wrap = (target, name, label) => {
        const original = target[name];
        target[name] = function (...args) {
          window.playerCalls.push([label, ...args]);
          return original.apply(this, args);
        };
      };
      for (const name of ['load', 'workletAudioEngine', 'activeAudioEngine']) wrap(cls, name, `LumoPlayer.${name}`);
      for (const name of ['setBufferTime', 'audioResume', 'start', 'useWCS']) wrap(cls.prototype, name, name);
    },
  });
}

test('the bundle pages', async (t) => {
  const demo = await startDemoServer({ port: 8443, host: '127.0.0.1' });
  t.after(() => demo.close());
  const { origin, browser } = await startShellPages(t);
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1000, height: 900 } });
  await context.addInitScript(recordPlayerCalls);
  // Whatever the pages' content-security policy blocks reaches the log.
  await context.addInitScript(() => document.addEventListener('securitypolicyviolation', (e) =>
    console.log(`csp violation: ${e.effectiveDirective} ${e.blockedURI} ${e.sample}`)));
  const opened = [];

  // Opens a page of the bundle; `before` runs on the page before it loads.
  async function openPage(name, before = async () => {}) {
    const page = collectLog(await context.newPage());
    page.requests = [];
    page.on('request', (r) => page.requests.push(r.url()));
    page.on('websocket', (s) => page.requests.push(s.url()));
    await before(page);
    page.answer = await page.goto(`${origin}/${name}`);
    opened.push(page);
    return page;
  }
  const calls = (page) => page.evaluate(() => window.playerCalls);
  const chatLines = (page) => page.$$eval('#chatContainer > div', (blocks) => blocks.map((b) => b.textContent));
  const untilChat = (page, line) => page.waitForFunction((text) =>
    [...document.querySelectorAll('#chatContainer > div')].some((b) => b.textContent === text), line,
  { timeout: 10000 });
  // Nothing is loaded from outside the bundle and the demo server.
  const onlyOwnAddresses = (page) => {
    const outside = page.requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith(`${DEMO}/`) &&
      !u.startsWith('blob:') && !u.startsWith('data:'));
    assert.deepEqual(outside, [], 'requests outside the bundle and the demo server');
  };

  await t.test('the audio-worklet page plays the demo stream at once through the worklet', async () => {
    const page = await openPage('wasm-audioworklet.html');
    assert.equal(await page.title(), 'LumoPlayer.js Demo');
    assert.equal(await page.inputValue('#url'), `${DEMO}/live/tcl_264.flv`);
    assert.ok(await logged(page, 'player on video info width=640 height=360 codec=h264'));
    await logged(page, 'player on audio info');
    await page.waitForFunction(() => player.audio && player.audio.level() > 0.01, undefined, { timeout: 10000 });
    assert.equal(await page.evaluate(() => player.audio.engine), 'worklet');
    await keepShot(page, 'audio-worklet-page.png');
    const made = await calls(page);
    assert.deepEqual(made.slice(0, 2).map((c) => c[0]), ['LumoPlayer.workletAudioEngine', 'LumoPlayer.load']);
    assert.deepEqual(made.find((c) => c[0] === 'setBufferTime'), ['setBufferTime', 500]);
    onlyOwnAddresses(page);

    // A link to a page outside the bundle shows the main page under that address.
    await page.click('text=Click here to use MSE-264');
    await page.waitForURL(`${origin}/mse-264.html`);
    await page.waitForFunction(() => typeof player === 'object' && player);
    assert.equal(await page.textContent('h3'), 'LumoPlayer WASM Decoder Demo');
    assert.equal(await page.inputValue('#url'), '');
    assert.equal(await page.inputValue('#decode'), '1');
    await page.selectOption('#decode', '2');
    await page.waitForURL(`${origin}/index.html?decode=2`);
    await page.close();
  });

  await t.test('the chat page joins the room, shows lines as text and sends its own', async () => {
    const first = await openPage('chat.html');
    const name = await first.inputValue('#chatname');
    assert.match(name, /^[a-hj-np-z0-9]{6}$/);
    assert.equal(await first.title(), 'LumoChat');
    await logged(first, 'ws on open');
    await untilChat(first, `${name}: join the room`);

    const second = await openPage('chat.html');
    const other = await second.inputValue('#chatname');
    await untilChat(first, `${other}: join the room`);

    await first.waitForFunction(() => typeof player === 'object' && player);
    await first.fill('#chatname', 'Alice');
    await first.fill('#messageInput', '<b>bold</b>');
    await first.click('#sendMessageBtn');
    await untilChat(second, 'Alice: <b>bold</b>');
    await untilChat(first, 'Alice: <b>bold</b>');
    assert.equal(await second.$$eval('#chatContainer b', (b) => b.length), 0, 'markup is shown as text');
    assert.equal(await first.inputValue('#messageInput'), '');
    assert.ok(!first.log.concat(second.log).some((l) => l.includes('bold')), 'a chat line reached the log');

    // Send with an empty field resumes the audio and sends nothing.
    const before = (await chatLines(second)).length;
    const resumes = (await calls(first)).filter((c) => c[0] === 'audioResume').length;
    await first.click('#sendMessageBtn');
    await first.waitForTimeout(500);
    assert.equal((await calls(first)).filter((c) => c[0] === 'audioResume').length, resumes + 1);
    assert.equal((await chatLines(second)).length, before);

    await second.close();
    await untilChat(first, `${other}: leave the room`);
    await keepShot(first, 'chat-page.png');

    // The player buffers 1000 ms while the list still shows 500.
    assert.deepEqual((await calls(first)).find((c) => c[0] === 'setBufferTime'), ['setBufferTime', 1000]);
    assert.equal(await first.inputValue('#buffertime'), '500');
    await first.selectOption('#buffertime', '500');
    assert.deepEqual((await calls(first)).filter((c) => c[0] === 'setBufferTime').pop(), ['setBufferTime', '500']);
    assert.ok(await logged(first, 'player on video info width=320 height=240 codec=h264'));

    // Choosing WCS reloads the chat page with a new name.
    await first.selectOption('#decode', '3');
    await first.waitForURL(`${origin}/chat.html?decode=3`);
    await first.waitForFunction(() => typeof player === 'object' && player);
    assert.notEqual(await first.inputValue('#chatname'), name);
    assert.ok((await calls(first)).some((c) => c[0] === 'useWCS'));
    onlyOwnAddresses(first);
    await first.close();
  });

  await t.test('the chat page handles what a server may send', async () => {
    const sent = [];
    let server;
    const page = await openPage('chat.html', (p) => p.routeWebSocket(/\/chatdemo\//, (ws) => {
      server = ws;
      ws.onMessage((text) => sent.push(text));
    }));
    await page.waitForFunction(() => typeof player === 'object' && player);
    await logged(page, 'ws on open');
    for (const text of [
      '{"type":"ping","payload":"x","header":"","from":"srv"}',
      'not json',
      '{"type":"chat","payload":"after","header":"","from":"srv"}',
      '{"type":"chat","payload":"p","header":"Hdr","from":"ignored"}',
      '{"type":"leave","payload":"bye","header":"","from":"gone"}',
    ]) server.send(text);
    await untilChat(page, 'gone: leave the room');
    assert.deepEqual(await chatLines(page), ['srv: after', 'Hdr: p', 'gone: leave the room']);
    // The log names each message's kind and size, never its text.
    assert.deepEqual(page.log.filter((l) => l.startsWith('ws on message')), [
      'ws on message other (54 characters)', 'ws on message not JSON (8 characters)',
      'ws on message chat (58 characters)', 'ws on message chat (61 characters)',
      'ws on message leave (58 characters)']);
    for (const body of ['not json', 'after', 'Hdr', 'ignored', 'bye', 'srv']) {
      assert.ok(!page.log.some((l) => l.includes(body)), `"${body}" reached the log`);
    }

    const name = await page.inputValue('#chatname');
    await page.fill('#messageInput', 'hello');
    await page.click('#sendMessageBtn');
    await page.waitForFunction(() => document.getElementById('messageInput').value === '');
    assert.deepEqual(sent, [`{"type":"chat","payload":"hello","header":"${name}"}`]);

    // After the server closed, a line is dropped and the field emptied; no reconnection.
    server.close();
    await logged(page, 'ws on close');
    await page.fill('#messageInput', 'lost');
    await page.click('#sendMessageBtn');
    assert.equal(await page.inputValue('#messageInput'), '', page.log.join('\n'));
    await page.waitForTimeout(300);
    assert.deepEqual(sent.length, 1);
    await page.close();
  });

  await t.test('the control-bar page plays in the player element and the bar drives it', async () => {
    // The bar gives a volume saved in an earlier run back to the element, as text.
    const page = await openPage('control-live.html', (p) => p.addInitScript(() => {
      localStorage.setItem('media-chrome-pref-volume', '0.5');
      window.workerPictures = 0;  // pictures the page's workers send back
      const Native = window.Worker;
      window.Worker = class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', ({ data }) => { if (data.reply) window.workerPictures++; });
        }
      };
    }));
    assert.equal(await page.textContent('h3'), 'LumoPlayer WASM Decoder & Control bar Demo');
    const bar = await page.$$eval('media-control-bar > *', (items) => items.map((i) => i.localName)
      .filter((n) => n.startsWith('media-')));
    assert.deepEqual(bar, ['media-play-button', 'media-mute-button', 'media-volume-range', 'media-live-button',
      'media-time-range', 'media-time-display', 'media-fullscreen-button']);
    const links = await page.$$eval('.more a', (as) => as.map((a) => a.getAttribute('href')));
    assert.ok(links.includes('simd-264.html') && links.includes('h5test.html') && links.includes('support.html'));

    // autoplay, muted, from the demo address, through the audio worklet
    const element = () => page.evaluate(() => {
      const media = document.querySelector('lm-player');
      const controller = document.querySelector('media-controller');
      return { paused: media.paused, muted: media.muted, volume: media.volume, readyState: media.readyState,
        started: media.player && media.player.started, engine: media.player && media.player.audio &&
          media.player.audio.engine, live: controller.hasAttribute('mediatimeislive'),
        barPaused: controller.hasAttribute('mediapaused'), streamType: controller.getAttribute('mediastreamtype') };
    });
    await page.waitForFunction(() => document.querySelector('lm-player').readyState === 4, undefined,
      { timeout: 15000 });
    assert.ok(page.log.some((l) => l.startsWith('video info codec=h264 w=320 h=240')), page.log.join('\n'));
    // The element carries useWorker: its pictures come from its video worker.
    assert.ok(page.log.includes('LumoPlayer.js use Worker'), page.log.join('\n'));
    assert.equal(page.workers().filter((w) => w.url().endsWith('/LumoPlayerWorker.min.js')).length, 1);
    await page.waitForFunction(() => window.workerPictures > 0);
    await page.waitForFunction(() => document.querySelector('media-controller').hasAttribute('mediatimeislive'));
    let now = await element();
    assert.deepEqual({ ...now, live: undefined }, { paused: false, muted: true, volume: 0.5, readyState: 4,
      started: true, engine: 'worklet', live: undefined, barPaused: false, streamType: 'live' });
    assert.ok(await page.evaluate(() => document.querySelector('lm-player').player.audio.level()) < 0.001,
      'muted at start');

    // The mute button unmutes: sound at the restored volume.
    await page.hover('lm-player');
    await page.click('media-mute-button');
    await page.waitForFunction(() => document.querySelector('lm-player').player.audio.level() > 0.01, undefined,
      { timeout: 10000 });
    assert.equal((await element()).muted, false);
    await keepShot(page, 'control-bar-page.png');

    // Pause stops the stream and keeps the picture; play starts it again at the live edge.
    await page.click('media-play-button');
    await page.waitForFunction(() => document.querySelector('media-controller').hasAttribute('mediapaused'));
    now = await element();
    assert.equal(now.paused, true);
    assert.equal(now.started, false);
    assert.equal(await page.evaluate(() =>
      document.querySelector('lm-player').shadowRoot.querySelector('.status').textContent), 'stopped', 'its status line');
    await page.waitForTimeout(300);
    const brightness = Number(execFileSync('convert', ['png:-', '-format', '%[fx:mean]', 'info:'],
      { input: await page.locator('lm-player').screenshot(), encoding: 'utf8' }));
    assert.ok(brightness > 0.08, `the last picture stays, dimmed (mean ${brightness})`);
    await page.click('media-play-button');
    await page.waitForFunction(() => document.querySelector('lm-player').readyState === 4 &&
      !document.querySelector('lm-player').paused, undefined, { timeout: 15000 });
    assert.equal((await element()).started, true);
    onlyOwnAddresses(page);
    await page.close();
  });

  await t.test('the key fields are password fields without autocomplete', async () => {
    for (const name of ['index.html', 'wasm-audioworklet.html', 'chat.html']) {
      const page = await openPage(name);
      assert.deepEqual(await page.$eval('#key', (k) => [k.type, k.getAttribute('autocomplete'), k.maxLength]),
        ['password', 'off', 16], name);
      await page.close();
    }
  });

  // Addresses with a user name, password or a token-like query or fragment key
  // play but are not kept; others are kept as before (no server answers these).
  await t.test('the wall page keeps no address that carries a secret', async () => {
    const kept = ['http://127.0.0.1:9/live/a.flv?loop=1', 'wss://127.0.0.1:9/live/b.flv?stall=500&loop=1'];
    const secret = [
      'http://user:pass@127.0.0.1:9/a.flv', 'ws://user@127.0.0.1:9/a.flv', 'http://127.0.0.1:9/a.flv?token=abc',
      'wss://127.0.0.1:9/a.flv?auth_key=1-0-0-abc', 'https://127.0.0.1:9/a.flv?loop=1&Signature=x',
      'http://127.0.0.1:9/a.flv?txSecret=ab&txTime=5', 'http://127.0.0.1:9/a.flv#access_token=x',
    ];
    const page = await openPage('wall.html');
    await page.evaluate(() => localStorage.removeItem('lumo-wall'));
    await page.reload();
    await page.selectOption('#size', '9');
    const addresses = [...kept, ...secret];
    assert.equal(addresses.length, 9);
    const tiles = page.locator('.tile');
    for (const [i, address] of addresses.entries()) {
      await tiles.nth(i).locator('input.address').fill(address);
      await tiles.nth(i).locator('input.full').fill(address.replace('a.flv', 'main.flv'));
      await tiles.nth(i).locator('button.play').click();
    }
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('lumo-wall')).addresses);
    assert.deepEqual(stored, addresses.map((a) => (kept.includes(a) ? a : '')));
    const storedFull = await page.evaluate(() => JSON.parse(localStorage.getItem('lumo-wall')).fullAddresses);
    assert.deepEqual(storedFull, addresses.map((a) => (kept.includes(a) ? a.replace('a.flv', 'main.flv') : '')),
      'the full streams\' addresses alike');
    await page.reload();
    assert.deepEqual(await page.$$eval('.tile input.address', (all) => all.map((i) => i.value)), stored);

    // What an older build kept is dropped at load.
    await page.evaluate((all) => localStorage.setItem('lumo-wall', JSON.stringify({ size: 9, addresses: all })),
      [...secret, ...kept]);
    await page.reload();
    assert.deepEqual(await page.$$eval('.tile input.address', (all) => all.map((i) => i.value)),
      [...secret, ...kept].map((a) => (kept.includes(a) ? a : '')));
    await page.close();
  });

  await t.test("the main page's links open every other page of the bundle", async () => {
    for (const [text, name] of [['Audio worklet', 'wasm-audioworklet.html'], ['Chat', 'chat.html'],
      ['Control bar', 'control-live.html'], ['Wall', 'wall.html'], ['WebCodecs support', 'support.html'],
      ['H5 test', 'h5test.html']]) {
      const page = await openPage('index.html');
      await page.click(`.more a:text-is("${text}")`);
      await page.waitForURL(`${origin}/${name}`);
      await page.waitForLoadState();
      // A page missing from the bundle would be answered with the main page.
      assert.notEqual(await page.evaluate(() => (document.querySelector('h3') || {}).textContent),
        'LumoPlayer WASM Decoder Demo', name);
      await page.close();
    }
  });

  await t.test('the capability pages', async () => {
    const support = await openPage('support.html');
    await support.waitForFunction(() => document.querySelectorAll('p').length === 8, undefined, { timeout: 15000 });
    const lines = await support.$$eval('p', (ps) => ps.map((p) => p.textContent));
    assert.ok(lines.slice(0, 4).every((l) => l.startsWith("VideoDecoder's config ")), lines.join('\n'));
    assert.ok(lines.slice(4).every((l) => l.startsWith("VideoEncoder's config ")), lines.join('\n'));
    assert.ok(lines.every((l) => !l.includes('not_supported_field') && /support: (true|false)$/.test(l)));
    assert.match(lines[0], /"codec":"avc1\.64002A"/);
    await support.close();

    // The view library at "./vue" fills the 16 lines in.
    const h5 = await openPage('h5test.html');
    assert.equal(await h5.title(), 'LumoPlayer.js H5 Test');
    await h5.waitForFunction(() => !document.getElementById('app').textContent.includes('{{'), undefined,
      { timeout: 15000 });
    const shown = await h5.$$eval('#app > div', (ds) => ds.map((d) => d.textContent));
    assert.equal(shown.length, 16);
    const userAgent = await h5.evaluate(() => navigator.userAgent);
    assert.equal(shown[0], `UA: ${userAgent}`);
    for (const line of ['WASM: true', 'Fetch: true', 'WebGL: true', 'VideoDecoder: true']) assert.ok(shown.includes(line), line);
    await h5.waitForFunction(() => /HVCEncoder: (true|false)$/.test(document.getElementById('app').lastElementChild.textContent));
    onlyOwnAddresses(h5);
    await h5.close();
  });

  // A raw client in the room sees the page's lines with the name the server knows.
  await t.test('the demo server relays chat lines with their sender', async () => {
    const listen = (name) => new Promise((resolve) => {
      const socket = new WebSocket(`${DEMO}/chatdemo/${name}.chat`, { rejectUnauthorized: false });
      socket.messages = [];
      socket.on('message', (m) => socket.messages.push(JSON.parse(String(m))));
      socket.on('open', () => resolve(socket));
    });
    const a = await listen('aaaaaa');
    const b = await listen('bbbbbb');
    a.send('{"type":"chat","payload":"hi","header":""}');
    a.send('{"type":"chat","payload":"","header":"x"}');
    a.send('garbage');
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(b.messages, [{ type: 'join', payload: '', header: '', from: 'bbbbbb' },
      { type: 'chat', payload: 'hi', header: '', from: 'aaaaaa' }]);
    a.close();
    b.close();
  });
  await t.test('every page carries its content-security policy, and no page met it', async () => {
    const pages = ['index.html', 'wasm-audioworklet.html', 'chat.html', 'control-live.html', 'wall.html',
      'support.html', 'h5test.html', 'mse-264.html'];
    for (const name of pages) {
      const page = await openPage(name);
      await page.waitForLoadState('load');
      const policy = page.answer.headers()['content-security-policy'] || '';
      const directives = new Map(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([n, ...v]) => [n, v]));
      for (const [directive, value] of [['default-src', ["'self'"]], ['object-src', ["'none'"]],
        ['base-uri', ["'none'"]], ['frame-ancestors', ["'self'"]], ['style-src', ["'self'", "'unsafe-inline'"]]]) {
        assert.deepEqual(directives.get(directive), value, `${name}: ${directive} in ${policy}`);
      }
      for (const scheme of ['http:', 'https:', 'ws:', 'wss:']) {
        assert.ok(directives.get('connect-src').includes(scheme), `${name}: streams from ${scheme}`);
      }
      const scripts = directives.get('script-src');
      assert.ok(!scripts.includes("'unsafe-inline'"), `${name}: no inline code but by its hash`);
      assert.equal(scripts.includes("'unsafe-eval'"), name === 'h5test.html', `${name}: eval only where a page needs it`);
      if (!['control-live.html'].includes(name)) assert.ok(scripts.some((s) => s.startsWith("'sha256-")), name);
      await page.close();
    }
    // Nothing any page of this file did was blocked by its policy.
    const violations = opened.flatMap((page) => page.log.filter((l) => l.startsWith('csp violation')));
    assert.deepEqual(violations, []);
    // The other files are served without one.
    const answer = await context.request.get(`${origin}/LumoPlayer.min.js`);
    assert.equal(answer.headers()['content-security-policy'], undefined);
  });
});
