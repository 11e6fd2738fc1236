// The real desktop program under Xvfb: its window, the page it shows, that it
// ignores its arguments, saves downloads without overwriting, and that closing
// the window ends it with status 0.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { chooseDecoder, findWindow, homeWithTestBrowser, openWallPage, pixel, pixelsOf, playAddress, playInWallTiles, printed, startApp, startXvfb,
  tilesPlaying, until, untilProgram, untilRedAt, windowOf, x } from './xvfb.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const bin = path.join(root, 'build/bin');
const artifacts = path.join(root, 'build/artifacts');

test('the window shows the main page at 850 x 760, saves screenshots and closes cleanly', async (t) => {
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  // A stand-in for the system browser: the default handler of https links
  // writes the address it was given into a file.
  const { home, opened, env: homeEnv } = homeWithTestBrowser();
  const app = spawn(path.join(bin, 'lumoapp'), ['--fullscreen', 'http://ignored.example/'], {
    env: { ...process.env, DISPLAY: xvfb.display, ...homeEnv },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  app.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => app.kill('SIGKILL'));

  const id = await windowOf(xvfb.display, app);
  const info = x(xvfb.display, 'xwininfo', ['-id', id]);
  assert.match(info, /Width: 850\b/);
  assert.match(info, /Height: 760\b/);

  // The page has rendered once the black canvas sits inside the white column
  // on the grey page background.
  mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, 'window.png');
  await untilProgram(app, 'the main page', () => {
    x(xvfb.display, 'import', ['-window', id, shot]);
    const [bg, canvas, heading] = [pixel(shot, 5, 300), pixel(shot, 425, 300), pixel(shot, 40, 20)];
    return bg.every((c) => Math.abs(c - 0xf0) <= 2) && canvas.every((c) => c <= 10) &&
      heading.every((c) => c >= 250);
  });

  // "About Orvane" (target _blank, another origin) goes to the system's handler;
  // the window stays on the main page.
  x(xvfb.display, 'xdotool', ['mousemove', '--window', id, '110', '722', 'click', '1']);
  await until('the link handed to the system browser', () => existsSync(opened), 20);
  assert.equal(readFileSync(opened, 'utf8').trim(), 'https://www.orvane.com/');
  x(xvfb.display, 'import', ['-window', id, shot]);
  assert.ok(pixel(shot, 425, 300).every((c) => c <= 10), 'still the main page');

  // A player window has no browser menu: a right click on the picture shows nothing.
  x(xvfb.display, 'xdotool', ['mousemove', '--window', id, '425', '300', 'click', '3']);
  await sleep(700);
  x(xvfb.display, 'import', ['-window', 'root', shot]);
  const at = Object.fromEntries(x(xvfb.display, 'xdotool', ['getwindowgeometry', '--shell', id]).trim().split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  assert.ok(pixel(shot, at.X + 470, at.Y + 330).every((c) => c <= 10), 'a context menu opened');
  x(xvfb.display, 'xdotool', ['key', 'Escape']);

  // ScreenShot saves into the user's download folder, never over an earlier file.
  const downloads = path.join(home, 'Downloads');
  for (let i = 0; i < 2; i++) {
    x(xvfb.display, 'xdotool', ['mousemove', '--window', id, '760', '561', 'click', '1']);
    await until(`download ${i + 1}`, () => existsSync(downloads) && readdirSync(downloads).filter((f) => !f.endsWith('.wkdownload')).length === i + 1, 20);
  }
  assert.deepEqual(readdirSync(downloads).sort(), ['screenshot (1).jpeg', 'screenshot.jpeg']);
  for (const name of readdirSync(downloads)) {
    assert.match(execFileSync('identify', ['-format', '%m', path.join(downloads, name)], { encoding: 'utf8' }), /^JPEG/);
  }

  x(xvfb.display, path.join(bin, 'x-close-window'), [id]);
  const result = await Promise.race([exited, sleep(15000).then(() => ({ code: 'still running' }))]);
  assert.deepEqual(result, { code: 0, signal: null }, stderr);
});

// The real window plays a stream of the local demo server (wss with its
// self-signed certificate, trusted through the setting for the demo host).
// The local demo server on `port` (0: any), a display, and the program
// started there trusting the demo server's certificate; all ended with `t`.
async function windowWithDemoServer(t, port) {
  const { startDemoServer } = await import('../../tools/demo-server/server.mjs');
  const demo = await startDemoServer({ port });
  t.after(() => demo.close());
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = await startApp(xvfb.display, { LUMO_DEMO_CERT: demo.certificate, LUMO_DEMO_HOST: 'localhost' });
  t.after(() => app.kill('SIGKILL'));
  return { demo, xvfb, app };
}

// The processes below `pid`, each with its command line and its process ids
// in each namespace it is in (more than one: it lives in a namespace of its own).
function descendants(pid) {
  const all = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((name) => {
    try {
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      return { pid: Number(name), ppid: Number(/^PPid:\s+(\d+)/m.exec(status)[1]),
        nspid: /^NSpid:\s+(.*)$/m.exec(status)[1].trim().split(/\s+/),
        command: readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' ') };
    } catch { return null; }
  }).filter(Boolean);
  const below = [];
  for (let parents = [pid]; parents.length;) {
    const children = all.filter((p) => parents.includes(p.ppid));
    below.push(...children);
    parents = children.map((p) => p.pid);
  }
  return below;
}

// The page's process runs in WebKit's sandbox (bubblewrap) where it can start.
// Where bubblewrap cannot (a stand-in that fails as bubblewrap does without
// user namespaces, as in many containers), the log says why, and the window
// opens and plays all the same.
test("the page's process runs in WebKit's sandbox where bubblewrap can start, and says why not elsewhere", async (t) => {
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const failing = mkdtempSync(path.join(os.tmpdir(), 'lumo-no-userns-'));
  writeFileSync(path.join(failing, 'bwrap'), '#!/bin/sh\necho "bwrap: No permissions to create a new namespace" >&2\nexit 1\n');
  chmodSync(path.join(failing, 'bwrap'), 0o755);
  for (const [name, env, line, sandboxed] of [
    ['bubblewrap starts', {}, "the page's process runs in WebKit's sandbox", true],
    ['bubblewrap cannot start', { PATH: `${failing}:${process.env.PATH}` },
      "the page's process runs without WebKit's sandbox: bubblewrap cannot start here " +
      '(bwrap: No permissions to create a new namespace)', false],
  ]) {
    const app = await startApp(xvfb.display, env);  // the window is open and the player loaded
    t.after(() => app.kill('SIGKILL'));
    assert.ok(app.output.includes(line), `${name}:\n${app.output.slice(0, 2000)}`);
    const web = descendants(app.pid).filter((p) => /^\S*WebKitWebProcess /.test(p.command));
    assert.ok(web.length > 0, name);
    for (const p of web) assert.equal(p.nspid.length > 1, sandboxed, `${name}: ${p.command} ${p.nspid}`);
    assert.equal(descendants(app.pid).some((p) => /^(\S*\/)?bwrap /.test(p.command)), sandboxed, name);
    const exited = new Promise((resolve) => app.on('exit', resolve));
    app.kill();
    await exited;
  }
});

test('the window plays a secure WebSocket stream of the local demo server', async (t) => {
  const { demo, xvfb, app } = await windowWithDemoServer(t, 0);
  mkdirSync(artifacts, { recursive: true });

  // An address nobody answers: the status line over the picture says why, and
  // when the player tries again.
  await playAddress(xvfb.display, app.id, 'http://127.0.0.1:9/live/nothing-listens-here.flv');
  await printed(app, 'the status line', 'player on status connection refused \u2014 trying again in 1 s');
  const shot = path.join(artifacts, 'window-error.png');
  await until('the status line shown', () => {
    x(xvfb.display, 'import', ['-window', app.id, shot]);
    const [r, g, b] = pixel(shot, 36, 73);  // the status line's amber ground, top left of the picture
    return r > 100 && g > 50 && g < 120 && b < 40;
  }, 10);

  const from = app.output.length;
  await playAddress(xvfb.display, app.id, `wss://localhost:${demo.port}/live/bbb.flv`);
  await printed(app, 'the stream playing', 'player on video info width=320 height=240 codec=h264');
  assert.ok(!app.output.slice(from).includes('player on error'), app.output);
  // The page's console lines reach the program's output with objects as JSON.
  await printed(app, 'statistics as JSON', 'player on stats {"buf":');
  assert.ok(!app.output.includes('[object Object]'), app.output);
  x(xvfb.display, 'import', ['-window', app.id, path.join(artifacts, 'window-playing.png')]);

  // The main page leads to the bundle's other pages: "Audio worklet" under MORE:.
  x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, '235', '722', 'click', '1']);
  await printed(app, 'the audio-worklet page', '/wasm-audioworklet.html:');
});

// In the real window the Decode list switches to the web view's own decoders:
// WebKit's WebCodecs decoder and its media element each show the stream.
test('the window plays through WebCodecs and through a media element', async (t) => {
  const { startServer } = await import('../../tools/stream-server/server.mjs');
  const streams = await startServer({});
  t.after(() => streams.close());
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  for (const [choice, downs] of [['WCS', 2], ['MSE', 1]]) {
    const app = await startApp(xvfb.display);
    const { id } = app;
    await chooseDecoder(xvfb.display, app, downs);
    await playAddress(xvfb.display, id, `${streams.http}/live/quads_aac.flv?loop=1`);
    await printed(app, `${choice} playing`, 'player on video info width=640 height=360 codec=h264');
    assert.ok(!app.output.includes('Hardware decoding is not supported'), `${choice} fell back:\n${app.output}`);
    assert.ok(!app.output.includes('width=0 height=0'), app.output);
    const shot = path.join(artifacts, `window-${choice.toLowerCase()}.png`);
    let seen = [];
    await until(`the ${choice} picture`, () => {
      x(xvfb.display, 'import', ['-window', id, shot]);
      const [grey, red, blue] = seen = [pixel(shot, 200, 150), pixel(shot, 600, 150), pixel(shot, 600, 400)];
      return grey.every((c) => Math.abs(c - 128) < 30) && red[0] > 200 && red[1] < 60 && blue[2] > 200;
    }, 15).catch((e) => { throw new Error(`${e.message}: ${seen.join(' ')}; output:\n${app.output.slice(-3000)}`); });
    app.kill('SIGKILL');
    await sleep(300);
  }
});

// The control-bar page asks for worker decoding: in the window its pictures
// come from its video worker. The page plays the local demo server's stream
// at its fixed address (localhost:8443).
test('the control-bar page plays through its video worker in the window', async (t) => {
  const { xvfb, app } = await windowWithDemoServer(t, 8443);
  x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, '383', '722', 'click', '1']);  // MORE: Control bar
  await printed(app, 'the worker', 'LumoPlayer: video worker ready in ');
  await printed(app, 'the stream', 'video info codec=h264 w=320 h=240');
  // The pages are cross-origin isolated in the window too, and WebKit shares
  // memory between threads: the threaded core, on the page and in the worker.
  await printed(app, 'the page\'s core', 'LumoPlayer: the threaded core (the page is cross-origin isolated)');
  await printed(app, 'the worker\'s core', 'LumoPlayer worker: the threaded core');
  const shot = path.join(artifacts, 'window-worker.png');
  mkdirSync(artifacts, { recursive: true });
  // The stream's colour bars: red at the left, blue in the middle.
  await until('the worker\'s pictures', () => {
    x(xvfb.display, 'import', ['-window', app.id, shot]);
    const [r, g, b] = pixel(shot, 90, 300);
    const [r2, g2, b2] = pixel(shot, 490, 300);
    return r > 180 && g < 80 && b < 80 && b2 > 180 && r2 < 80 && g2 < 80;
  }, 15);
  assert.ok(!app.output.includes('on_open_video_codec error'), app.output);
});

// Full in the real window: the canvas fills the screen and its drawing buffer
// follows, so a 1920 x 1080 picture's quadrant border stays a hard edge at the
// screen's resolution; back from full screen, the box's size again.
test('Full in the window draws the picture at the screen\'s resolution, and back', async (t) => {
  const { startServer } = await import('../../tools/stream-server/server.mjs');
  const streams = await startServer({ aliases: { q: 'colour_quads_1920.flv' } });
  t.after(() => streams.close());
  const xvfb = await startXvfb(1280, 1024);
  t.after(() => xvfb.stop());
  // The web view asks the window manager for full screen: a small one runs.
  const manager = spawn('openbox', [], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
  t.after(() => manager.kill());
  await sleep(500);
  const app = await startApp(xvfb.display);
  t.after(() => app.kill('SIGKILL'));
  await playAddress(xvfb.display, app.id, `${streams.http}/live/q?loop=1`);
  await printed(app, 'the stream', 'player on video info width=1920 height=1080');
  x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, '705', '562', 'click', '1']);  // Full
  await printed(app, 'the buffer at the screen\'s size', 'lp_on_resize 1280.000000x1024.000000 1280x1024', 15);
  mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, 'window-full.png');
  let at;
  let mixed = 99;
  // Fitted (the page's scale mode 1): 1280 x 720 from y = 152; the grey/red
  // border at x = 640, grey/green at y = 512.
  await until('a sharp full-screen picture', () => {
    x(xvfb.display, 'import', ['-window', 'root', file]);
    at = pixelsOf(readFileSync(file));
    const isGrey = (p) => p.every((c) => Math.abs(c - 128) < 20);
    const isRed = (p) => p[0] > 200 && p[1] < 60 && p[2] < 60;
    const isGreen = (p) => p[1] > 200 && p[0] < 60 && p[2] < 60;
    let across = 0;
    for (let px = 620; px <= 660; px++) across += !isGrey(at(px, 300)) && !isRed(at(px, 300));
    let down = 0;
    for (let py = 492; py <= 532; py++) down += !isGrey(at(400, py)) && !isGreen(at(400, py));
    mixed = Math.max(across, down);
    return isGrey(at(400, 300)) && isRed(at(900, 300)) && isGreen(at(400, 700)) && mixed <= 2;
  }, 15).catch((e) => { throw new Error(`${e.message}: ${mixed} mixed pixels at the borders; output:\n${app.output.slice(-3000)}`); });
  x(xvfb.display, 'xdotool', ['key', 'Escape']);
  await printed(app, 'the box\'s size again', 'lp_on_resize 800.000000x450.000000 800x450', 15);
});

// Sixteen HTTP-FLV tiles from one server in the real window: the web view
// connects six of them itself; the shell relays every plain http stream of
// its pages (shell/stream_relay.h), so all sixteen play.
test('the wall page plays sixteen HTTP streams from one server in the window', async (t) => {
  const { startServer } = await import('../../tools/stream-server/server.mjs');
  const streams = await startServer({});
  t.after(() => streams.close());
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = await startApp(xvfb.display);
  t.after(() => app.kill('SIGKILL'));
  await openWallPage(xvfb.display, app);
  // Tiles: 4 -> 16 (the list opens on the entry chosen).
  x(xvfb.display, 'xdotool', ['mousemove', '--window', app.id, '199', '13', 'click', '1']);
  await sleep(800);
  x(xvfb.display, 'xdotool', ['key', 'Down', 'Down', 'Return']);
  await sleep(6000);  // twelve more players are made: keys typed meanwhile were seen lost
  // The tiles' address fields in the 850 x 760 window, left to right and top to bottom.
  const fields = [196, 378, 560, 743].flatMap((fy) => [27, 239, 450, 662].map((fx) => [fx, fy]));
  // Typed once the tile before plays (see the four-tile test).
  await playInWallTiles(xvfb.display, app, fields,
    fields.map((_, i) => `${streams.http}/live/quads_small.flv?loop=1&tile=${i}`), { focusMs: 800 });
  await until('sixteen tiles playing', () => tilesPlaying(app) >= 16, 60)
    .catch((error) => { throw new Error(`${error.message} (${tilesPlaying(app)}); output:\n${app.output.slice(-3000)}`); });
  assert.ok(!app.output.includes('waiting for a connection'), 'no tile waits for a connection');
  mkdirSync(artifacts, { recursive: true });
  // Each tile's picture (320 x 180 fitted into its 208 x 151 box: 208 x 117) shows the quadrants' red at its top right.
  const reds = [31, 213, 396, 578].flatMap((ty) => [4, 216, 427, 639].map((tx) => [tx + 160, ty + 55]));
  await untilRedAt(xvfb.display, app, reds, path.join(artifacts, 'window-wall-16.png'), 30);
});

// The wall page in the real window: four tiles, decoding in the page's pool,
// play four streams side by side.
test('the wall page plays four streams in the window', async (t) => {
  const { startServer } = await import('../../tools/stream-server/server.mjs');
  const streams = await startServer({ aliases: { a: 'quads_aac.flv', b: 'quads_hevc.flv' } });
  t.after(() => streams.close());
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = await startApp(xvfb.display);
  t.after(() => app.kill('SIGKILL'));
  await openWallPage(xvfb.display, app);
  // The tiles' address fields, left to right and top to bottom (850 x 760 window).
  const fields = [[150, 377], [570, 377], [150, 742], [570, 742]];
  const addresses = [`${streams.http}/live/a?loop=1`, `${streams.ws}/live/a?loop=1`,
    `${streams.http}/live/b?loop=1`, `${streams.ws}/live/b?loop=1`];
  // A tile is typed into once the one before plays (playInWallTiles says why).
  await playInWallTiles(xvfb.display, app, fields, addresses);
  await until('four tiles playing', () => tilesPlaying(app) >= 4, 40)
    .catch((error) => { throw new Error(`${error.message}; output:\n${app.output.slice(-3000)}`); });
  const workers = app.output.split('LumoPlayer: video worker ready in').length - 1;
  assert.ok(workers >= 1 && workers <= 4, `the tiles share the page's decoding pool (${workers} workers)`);
  mkdirSync(artifacts, { recursive: true });
  // Each tile's picture shows the quadrants' red at its top right.
  await untilRedAt(xvfb.display, app, [[330, 120], [750, 120], [330, 485], [750, 485]], path.join(artifacts, 'window-wall.png'), 20);
});
