// What each web engine does with a long recording kept the way a page
// without a file stream keeps it: `--mib` MiB (1200 by default, 20 minutes
// at 8 Mbit/s) of 8 KiB pieces sealed into 1 MiB Blobs, then one Blob of them.
// For each engine: whether the whole Blob reads back (its last piece),
// whether its download completes (Chromium), the peak resident memory of the
// engine's processes, and what it offers for writing a file as it grows (a
// save picker, the page's private file system, a writable file stream).
// Chromium headless, with the throw-away profile of a launch and with a
// profile on disk; WebKitGTK through its MiniBrowser (the window's engine)
// under Xvfb.
//   node bench/record/engines.mjs [--mib 1200] [--out FILE]
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, launchBrowserWithProfile } from '../../tests/e2e/browser.mjs';
import { startXvfb } from '../../tests/e2e/xvfb.mjs';
import { familyOf, residentMiB } from '../lib/processes.mjs';
import { option, saveReport, say } from '../lib/report.mjs';

const MIB = Number(option('mib', 1200));
const MINI_BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// The page: builds the Blob, reads its last piece back and says what it found
// in its title (WebKitGTK's is read from the window) and in `window.found`.
const PAGE = `<!DOCTYPE html><html><body><script>
(async () => {
  const offers = { picker: typeof window.showSaveFilePicker === 'function', privateFiles: typeof navigator.storage?.getDirectory === 'function',
    writable: typeof FileSystemFileHandle !== 'undefined' && 'createWritable' in FileSystemFileHandle.prototype };
  const blobs = [];
  const piece = new Uint8Array(8192);
  for (let i = 0; i < ${MIB}; i++) {
    const parts = [];
    for (let j = 0; j < 128; j++) { piece[0] = i & 255; parts.push(piece.slice()); }
    blobs.push(new Blob(parts));
    if (i % 32 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  window.file = new Blob(blobs, { type: 'video/mp4' });
  let last;
  try { last = new Uint8Array(await window.file.slice(window.file.size - 8192).arrayBuffer())[0] === ((${MIB} - 1) & 255) ? 'reads back' : 'reads back wrong'; }
  catch (error) { last = 'does not read back (' + error.name + ')'; }
  window.found = { offers, size: window.file.size, last };
  document.title = 'found ' + JSON.stringify(window.found);
})();
</script></body></html>`;

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(PAGE);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;
const describe = (found) => `the Blob of ${(found.size / 1048576).toFixed(0)} MiB ${found.last}; offers: save picker ` +
  `${found.offers.picker ? 'yes' : 'no'}, private files ${found.offers.privateFiles ? 'yes' : 'no'}, writable stream ` +
  `${found.offers.writable ? 'yes' : 'no'}`;

async function chromium(label, withProfile) {
  const profile = withProfile ? mkdtempSync(path.join(os.tmpdir(), 'lumo-engines-')) : '';
  const browser = withProfile ? await launchBrowserWithProfile(profile) : await launchBrowser();
  let peak = 0;
  const meter = setInterval(() => { peak = Math.max(peak, residentMiB(familyOf(process.pid))); }, 250);
  try {
    const page = await browser.newPage();
    await page.goto(address);
    await page.waitForFunction(() => window.found, undefined, { timeout: 300000, polling: 250 });
    const found = await page.evaluate(() => window.found);
    const downloaded = page.waitForEvent('download', { timeout: 300000 });
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(window.file);
      link.download = 'long.mp4';
      document.body.append(link);
      link.click();
    });
    const download = await downloaded;
    const failure = await download.failure();
    say(`Chromium, ${label}: ${describe(found)}; its download ${failure ? `ends "${failure}"` : 'completes'}; ` +
      `peak resident of its processes ${peak.toFixed(0)} MiB`);
  } finally {
    clearInterval(meter);
    await browser.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
  }
}

async function webkit() {
  const xvfb = await startXvfb();
  const home = mkdtempSync(path.join(os.tmpdir(), 'lumo-engines-'));
  const browser = spawn(MINI_BROWSER, [address], { env: { ...process.env, DISPLAY: xvfb.display, HOME: home, XDG_RUNTIME_DIR: home },
    stdio: 'ignore' });
  let peak = 0;
  let title = '';
  try {
    for (let i = 0; i < 1200 && !title.startsWith('found '); i++) {
      await sleep(250);
      peak = Math.max(peak, residentMiB(familyOf(browser.pid)));
      try {
        title = execFileSync('xdotool', ['search', '--name', '^found ', 'getwindowname'],
          { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' }).trim();
      } catch { /* not yet */ }
    }
    say(`WebKitGTK (MiniBrowser): ${title ? describe(JSON.parse(title.slice(6))) : 'no answer'}; ` +
      `peak resident of its processes ${peak.toFixed(0)} MiB (a download is the shell's to handle, not measured here)`);
  } finally {
    browser.kill('SIGKILL');
    xvfb.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

say(`a recording kept as Blobs: ${MIB} MiB of 8 KiB pieces in 1 MiB Blobs, then one Blob of them`);
await chromium('throw-away profile', false);
await chromium('profile on disk', true);
await webkit();
saveReport();
server.close();
process.exit(0);
