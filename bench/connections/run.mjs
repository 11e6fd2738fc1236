// How many HTTP-FLV streams from one server (one host and port) flow at once
// in each engine, against 16 asked for: fetch straight to the server, a
// WebSocket to it, and plain http through the shell's stream relay.
// Chromium (WebView2's engine) headless, on the bundle's origin as the shell
// serves it (bundle-server with its relay, the relay's secret handed to the
// page as the window hands it); WebKitGTK in the real window under Xvfb
// (build/bin/lumoapp-connections: the window program with the page
// bench/connections/page, which measures itself and prints what it found).
//   node bench/connections/run.mjs [--seconds 6] [--out file]
import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../tools/stream-server/server.mjs';
import { launchBrowser, startBundleServer } from '../../tests/e2e/browser.mjs';
import { startXvfb, until, windowOf } from '../../tests/e2e/xvfb.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const ASKED = 16;
const SECONDS = Number(option('seconds', 6));
const STREAM_PORT = 47880;  // the window's page names it
const KINDS = { http: 'HTTP straight', ws: 'WebSocket', relay: 'HTTP via the relay' };

const streams = await startServer({ port: STREAM_PORT });
const found = {};
try {
  // Chromium.
  const bundle = await startBundleServer(undefined, { relay: true });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.addInitScript((given) => { globalThis.lumoRelay = Object.freeze(given); }, bundle.relay);
    await page.goto(`${bundle.origin}/support.html`);
    await page.evaluate(readFileSync(path.join(here, 'page/measure.js'), 'utf8'));
    found.chromium = {};
    for (const kind of Object.keys(KINDS)) {
      found.chromium[kind] = await page.evaluate(([k, s, n, t]) => globalThis.measureStreams(k, s, n, t),
        [kind, streams.http, ASKED, SECONDS]);
    }
  } finally {
    await browser.close();
    bundle.close();
  }

  // WebKitGTK in the window.
  const xvfb = await startXvfb();
  const app = spawn(path.join(root, 'build/bin/lumoapp-connections'), [], {
    env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['ignore', 'pipe', 'pipe'] });
  app.output = '';
  app.stdout.on('data', (d) => { app.output += d; });
  app.stderr.on('data', (d) => { app.output += d; });
  try {
    await windowOf(xvfb.display, app);
    await until('the window\'s counts', () => app.output.includes('connections: done'), 30 + 4 * SECONDS)
      .catch((error) => { throw new Error(`${error.message}\n${app.output.slice(-2000)}`); });
    found.webkitgtk = {};
    for (const [, kind, count] of app.output.matchAll(/connections: (\w+) (-?\d+) of/g)) found.webkitgtk[kind] = Number(count);
  } finally {
    app.kill('SIGKILL');
    xvfb.stop();
  }
} finally {
  streams.close();
}

say(`streams from one server that flow at once, of ${ASKED} opened together (counted after ${SECONDS} s)`);
say(['engine', ...Object.values(KINDS)].join(' | '));
for (const [engine, counts] of Object.entries(found)) {
  say([engine === 'chromium' ? 'Chromium (headless)' : 'WebKitGTK (the window)',
    ...Object.keys(KINDS).map((kind) => `${counts[kind]} of ${ASKED}`)].join(' | '));
}
saveReport();
process.exit(0);
