// Headless Chromium through playwright-core, and a loopback static server for
// the files browser tests need.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from '../../tools/stream-server/server.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
      '--autoplay-policy=no-user-gesture-required'],
    // playwright gives every launch a fresh, empty profile folder of its own
  });
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.wasm': 'application/wasm', '.flv': 'video/x-flv' };

// Serves URL prefixes from folders of the repository, e.g. { '/core/': 'build/wasm' };
// `isolated`: cross-origin isolated, as the shell serves its pages (the threaded core).
const ISOLATION = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
export async function serveFolders(mounts, { isolated = false } = {}) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    for (const [prefix, folder] of Object.entries(mounts)) {
      if (!url.pathname.startsWith(prefix)) continue;
      const base = path.resolve(root, folder);
      const file = path.normalize(path.join(base, decodeURIComponent(url.pathname.slice(prefix.length))));
      if (!file.startsWith(base + path.sep)) break;
      try {
        const body = await readFile(file);
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
          'Access-Control-Allow-Origin': '*', ...(isolated ? ISOLATION : {}) });
        res.end(body);
        return;
      } catch {
        break;
      }
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Collects a page's console lines and uncaught errors into `page.log`.
export function collectLog(page) {
  page.log = [];
  page.on('console', (m) => page.log.push(m.text()));
  page.on('pageerror', (e) => page.log.push(`pageerror ${e.message}`));
  return page;
}

// Waits for a console line that starts with `prefix` and returns it.
export async function logged(page, prefix, ms = 15000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const line = page.log.find((l) => l.startsWith(prefix));
    if (line) return line;
    await page.waitForTimeout(100);
  }
  throw new Error(`no "${prefix}" line; page log:\n${page.log.slice(-15).join('\n')}`);
}

// The bundle as the shell serves it: its own serving code (`program`, by
// default this build's build/bin/bundle-server) on a free loopback port.
// LP_BUNDLE_SERVER names another build's server (an older bundle's, to see
// what it did with the same streams).
export async function startBundleServer(program = process.env.LP_BUNDLE_SERVER || path.join(root, 'build/bin/bundle-server')) {
  const bundle = spawn(program, ['--port', '0']);
  const origin = await new Promise((resolve) => bundle.stdout.once('data', (d) => resolve(String(d).trim())));
  return { origin, close: () => bundle.kill() };
}

// The bundle as the shell serves it and a browser, both closed when the test `t` ends.
export async function startShellPages(t) {
  const bundle = await startBundleServer();
  t.after(() => bundle.close());
  const { origin } = bundle;
  const browser = await launchBrowser();
  t.after(() => browser.close());
  return { origin, browser };
}

// The test stream server, the test pages (`/player.html` and the others of
// tests/e2e/pages, with the bundle files under /dist/) and a browser, all
// closed when the test `t` ends. LP_TEST_DIST names another build's bundle
// files (an older one's, to see what it did with the same streams).
export async function startPlayerPages(t) {
  const streams = await startServer({});
  t.after(() => streams.close());
  const server = await serveFolders({ '/dist/': process.env.LP_TEST_DIST || 'web/dist', '/': 'tests/e2e/pages' });
  t.after(() => server.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  return { streams, origin: server.origin, browser };
}
