// The page build: the demo host setting, what the generated pages may load, and
// the bundle folder's file list.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPages, demoServer } from '../../web/pages/build-pages.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

test('the demo host setting takes host names only', () => {
  for (const host of ['localhost', 'demo.example.org', 'cam-1.local', '10.0.0.2', '[::1]']) {
    assert.equal(demoServer(host), `wss://${host}:8443`);
  }
  for (const host of ['', 'a b', 'host/path', 'host:99', '"><script>alert(1)</script>', "x';alert(1);'", '-.']) {
    assert.throws(() => demoServer(host), /not a host name/, host);
  }
});

test('the pages load scripts from the bundle only and use the demo host', () => {
  const pages = buildPages('demo.example.org');
  assert.deepEqual(Object.keys(pages).sort(),
    ['chat.html', 'control-live.html', 'h5test.html', 'index.html', 'support.html', 'wall.html',
      'wasm-audioworklet.html']);
  for (const [name, html] of Object.entries(pages)) {
    for (const [, src] of html.matchAll(/<script[^>]*\ssrc="([^"]*)"/g)) {
      assert.match(src, /^\.\/[\w.]+$/, `${name} loads ${src}`);
    }
    assert.ok(!/createElement\(['"]script/.test(html), `${name} inserts no script`);
    if (name !== 'h5test.html') assert.ok(!html.includes('{{'), `${name} has an unfilled value`);
  }
  assert.ok(pages['wasm-audioworklet.html'].includes('value="wss://demo.example.org:8443/live/tcl_264.flv"'));
  assert.ok(pages['chat.html'].includes('value="wss://demo.example.org:8443/live/bbb.flv"'));
  assert.ok(pages['chat.html'].includes("'wss://demo.example.org:8443/chatdemo/' + name + '.chat'"));
  assert.ok(pages['control-live.html'].includes('src="wss://demo.example.org:8443/live/bbb.flv"'));
  assert.ok(pages['index.html'].includes('<input id="url" type="text" value="">'));
  // The main page leads to every other page of the bundle.
  const links = [...pages['index.html'].matchAll(/<a href="([^"]+)"/g)].map((m) => m[1]);
  for (const name of Object.keys(pages).filter((page) => page !== 'index.html')) {
    assert.ok(links.includes(name), `index.html links ${name}`);
  }
});

test('the bundle folder holds exactly the bundle files', () => {
  const dist = path.join(root, 'web/dist');
  const files = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder)) {
      const file = path.join(folder, entry);
      if (statSync(file).isDirectory()) walk(file);
      else files.push(`/${path.relative(dist, file)}`);
    }
  };
  walk(dist);
  assert.deepEqual(files.sort(), [
    '/Control.js', '/LumoPlayer.min.js', '/LumoPlayer.min.wasm', '/LumoPlayerThreads.js', '/LumoPlayerThreads.wasm',
    '/LumoPlayerThreads.worker.js', '/LumoPlayerWorker.min.js', '/bookopen.gif', '/chat.html',
    '/control-live.html', '/css/bootstrap.min.css', '/h5test.html', '/images/bookopen.gif', '/images/favicon.ico',
    '/images/favicon.png', '/images/play.png', '/index.html', '/support.html', '/vue', '/wall.html',
    '/wasm-audioworklet.html',
  ]);
});
