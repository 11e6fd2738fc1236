// The Windows programs, cross-built by scripts/build-windows.sh, checked on
// Linux: read back as files, and run under Wine (with Xvfb for windows).
// The WebView2 runtime itself cannot be installed or run here; where the shell
// needs it, a test-only stand-in (tests/windows/webview2_standin.cpp) takes
// its place and records what the shell asks of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync, chmodSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startXvfb, x, until } from '../e2e/xvfb.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const bin = path.join(root, 'build/windows/bin');
const version = readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8').match(/project\(LumoPlayer VERSION ([0-9.]+)/)[1];
const setup = path.join(root, `build/windows/LumoPlayer-${version}-setup.exe`);
const artifacts = path.join(root, 'build/artifacts');
const work = mkdtempSync(path.join(os.tmpdir(), 'lumo-windows-'));
const prefix = path.join(root, 'build/windows/wineprefix');
let xvfb;

// Wine's view of a Linux path (drive Z: is the Linux root).
const winePath = (p) => 'Z:' + p.replaceAll('/', '\\');

function wineEnv(extra = {}) {
  return { ...process.env, WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=',
           DISPLAY: xvfb.display, ...extra };
}

// Runs a Windows program to its end; resolves { code, out, err }.
function wine(args, { env = {}, onStart } = {}) {
  return new Promise((resolve) => {
    const proc = spawn('wine', args, { env: wineEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    proc.stdout.on('data', (d) => { out += d; });
    proc.stderr.on('data', (d) => { err += d; });
    proc.on('close', (code) => resolve({ code, out, err }));
    onStart?.(proc);
  });
}

// The display scale programs started from now on see (96 = 100 %).
function setDpi(dpi) {
  execFileSync('wine', ['reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
    '/d', String(dpi), '/f'], { env: wineEnv(), stdio: 'ignore' });
}

before(async () => {
  assert.ok(existsSync(path.join(bin, 'lumoapp.exe')), 'build the Windows programs first (scripts/build-windows.sh)');
  mkdirSync(artifacts, { recursive: true });
  xvfb = await startXvfb(1920, 1600);
  // One Wine server for the whole file: one that lingers on after its last
  // program and exits while the next starts makes that program fail.
  mkdirSync(prefix, { recursive: true });  // the server needs the folder; wineboot fills it
  execFileSync('wineserver', ['-p'], { env: wineEnv(), stdio: 'ignore' });
  execFileSync('wine', ['wineboot', '--init'], { env: wineEnv(), stdio: 'ignore', timeout: 120000 });
  setDpi(96);
});

after(() => {
  try { execFileSync('wineserver', ['-k'], { env: wineEnv() }); } catch { /* none running */ }
  xvfb?.stop();
  rmSync(work, { recursive: true, force: true });
});

test('the shell\'s platform-free code passes its tests under Wine', async () => {
  const run = await wine([path.join(bin, 'shell_tests.exe'), '--gtest_brief=1']);
  assert.equal(run.code, 0, run.out + run.err);
  assert.match(run.out, /\[ {2}PASSED {2}\] \d+ tests/);
});

test('lumoapp.exe is a GUI program with its version, manifest and icon, needing no MinGW DLL', () => {
  const pe = JSON.parse(execFileSync('/usr/bin/python3', [path.join(root, 'tests/windows/pe_check.py'),
    path.join(bin, 'lumoapp.exe')], { encoding: 'utf8' }));
  assert.equal(pe.machine, 'IMAGE_FILE_MACHINE_AMD64');
  assert.equal(pe.subsystem, 'IMAGE_SUBSYSTEM_WINDOWS_GUI');
  assert.deepEqual(pe.fixed, { file_version: '2.3.9.0', product_version: '2.3.9.0', file_type: 1 /* VFT_APP */,
    file_os: 0x40004 /* VOS_NT_WINDOWS32 */, file_flags: 0 });
  assert.deepEqual(pe.strings, { '040904b0': { FileVersion: '0.1.0', ProductVersion: '0.1.0',
    ProductName: 'lumoplayer', FileDescription: 'lumoplayer', CompanyName: 'lumoapp' } });
  assert.equal(pe.manifests.length, 1);
  assert.match(pe.manifests[0], /name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"\s+processorArchitecture="\*"[^>]*language="\*"/);
  assert.match(pe.manifests[0], /<dpiAwareness[^>]*>PerMonitorV2/);
  assert.deepEqual(pe.icon_groups.map((g) => g.id), [32512]);
  assert.equal(pe.icon_groups[0].images.length, 1);
  assert.deepEqual(pe.icon_groups[0].images.map(({ width, height, bits, image_bits }) => ({ width, height, bits, image_bits })),
    [{ width: 64, height: 64, bits: 32, image_bits: 32 }]);
  // Only Windows' own DLLs; the C++ runtime and winpthread are linked in, and
  // the WebView2 loader is loaded at run time from the program's folder.
  // (dxgi.dll: whether the machine has a GPU.)
  const system = new Set(['kernel32.dll', 'user32.dll', 'gdi32.dll', 'ole32.dll', 'shell32.dll', 'shlwapi.dll',
    'msvcrt.dll', 'advapi32.dll', 'dxgi.dll']);
  assert.deepEqual(pe.imports.filter((dll) => !system.has(dll)), []);

  const tool = JSON.parse(execFileSync('/usr/bin/python3', [path.join(root, 'tests/windows/pe_check.py'),
    path.join(bin, 'flv-encrypt.exe')], { encoding: 'utf8' }));
  assert.equal(tool.subsystem, 'IMAGE_SUBSYSTEM_WINDOWS_CUI');
  assert.deepEqual(tool.imports.filter((dll) => !system.has(dll)), []);
});

test('flv-encrypt.exe writes the same bytes as the Linux build, from files and through pipes', async () => {
  const input = path.join(root, 'build/fixtures/h264_aac.flv');
  const linux = path.join(work, 'linux.flv');
  const windows = path.join(work, 'windows.flv');
  execFileSync(path.join(root, 'build/bin/flv-encrypt'), ['--key', '0123456789abcdef', input, linux]);
  const run = await wine([path.join(bin, 'flv-encrypt.exe'), '--key', '0123456789abcdef', winePath(input), winePath(windows)]);
  assert.equal(run.code, 0, run.err);
  assert.ok(readFileSync(windows).equals(readFileSync(linux)), 'file to file');
  // Standard input and output carry binary bytes unchanged (no text-mode newlines).
  const piped = execFileSync('sh', ['-c', `wine "${path.join(bin, 'flv-encrypt.exe')}" --key 0123456789abcdef - - < "${input}"`],
    { env: wineEnv(), maxBuffer: 1 << 26 });
  assert.ok(piped.equals(readFileSync(linux)), 'through pipes');
  const bad = await wine([path.join(bin, 'flv-encrypt.exe'), '--key', 'short', winePath(input), winePath(windows)]);
  assert.equal(bad.code, 2);
  assert.match(bad.err, /the key must be exactly 16 bytes, this one has 5/);
});

// Starts lumoapp.exe from `folder`, answers its message box (screenshot first)
// and resolves what it printed and its exit status. The box must stay until
// it is answered.
async function failedStart(folder, shot, env = {}) {
  let proc;
  const ended = wine([path.join(folder, 'lumoapp.exe')], { env, onStart: (p) => { proc = p; } });
  const findBox = () => {
    try {
      return x(xvfb.display, 'xdotool', ['search', '--name', '^LumoPlayer$']).trim().split('\n')[0];
    } catch {
      return '';
    }
  };
  const box = await until('the message box', findBox, 60);
  await sleep(1500);
  assert.equal(findBox(), box, 'the message box closed by itself');
  execFileSync('import', ['-window', 'root', path.join(artifacts, shot)], { env: { ...process.env, DISPLAY: xvfb.display } });
  x(xvfb.display, 'xdotool', ['windowfocus', '--sync', box, 'key', 'Return']);  // no window manager here to activate it
  const result = await ended;
  assert.ok(proc);
  return result;
}

test('without a WebView2 runtime the program says what to install, on screen and on its error stream, and fails', async () => {
  // The real loader beside the program, and no runtime on the machine.
  const run = await failedStart(bin, 'windows-no-runtime.png');
  assert.notEqual(run.code, 0);
  assert.match(run.err, /error while running application: The Microsoft Edge WebView2 Runtime is not installed\. Install the Evergreen WebView2 Runtime from Microsoft \(https:\/\/go\.microsoft\.com\/fwlink\/p\/\?LinkId=2124703\)/);

  // The loader missing from the program's folder.
  const bare = path.join(work, 'bare');
  mkdirSync(bare);
  copyFileSync(path.join(bin, 'lumoapp.exe'), path.join(bare, 'lumoapp.exe'));
  const missing = await failedStart(bare, 'windows-no-loader.png');
  assert.notEqual(missing.code, 0);
  assert.match(missing.err, /WebView2Loader\.dll is missing or damaged beside lumoapp\.exe/);
});

// A folder with lumoapp.exe and the stand-in runtime's loader beside it.
function standinFolder(name) {
  const folder = path.join(work, name);
  mkdirSync(folder);
  copyFileSync(path.join(bin, 'lumoapp.exe'), path.join(folder, 'lumoapp.exe'));
  copyFileSync(path.join(bin, 'standin/WebView2Loader.dll'), path.join(folder, 'WebView2Loader.dll'));
  return folder;
}

// The log file in the user's local application data, and its older half.
const logFolder = path.join(prefix, 'drive_c/users/root/AppData/Local/LumoPlayer');
const logFile = path.join(logFolder, 'lumoapp.log');
const oldLogFile = path.join(logFolder, 'lumoapp.old.log');

// The system's default handler: Wine hands http(s) addresses to xdg-open,
// which here writes each one into `opened`.
function systemHandler(name) {
  const fake = path.join(work, name);
  const opened = path.join(work, `${name}-opened.txt`);
  mkdirSync(fake);
  for (const tool of ['xdg-open', 'xdg-email']) {
    writeFileSync(path.join(fake, tool), `#!/bin/sh\necho "$1" >> "${opened}"\n`);
    chmodSync(path.join(fake, tool), 0o755);
  }
  return { fake, opened };
}

test('the shell\'s whole WebView2 sequence against a stand-in runtime, at 150 % scale', async () => {
  const folder = standinFolder('standin');
  rmSync(logFile, { force: true });
  rmSync(oldLogFile, { force: true });
  const { fake, opened } = systemHandler('fakebin');
  const log = path.join(work, 'standin.log');
  setDpi(144);
  let run;
  try {
    run = await wine([path.join(folder, 'lumoapp.exe'), '--ignored', 'argument'],
      { env: { LUMO_STANDIN_LOG: winePath(log), PATH: `${fake}:${process.env.PATH}`,
               LUMO_DEMO_CERT: winePath(path.join(root, 'build/demo-cert/cert.pem')) } });
  } finally {
    setDpi(96);
  }
  assert.equal(run.code, 0, run.err);
  const lines = readFileSync(log, 'utf8').trim().split('\n');
  writeFileSync(path.join(artifacts, 'windows-standin.log'), lines.join('\n') + '\n');
  const has = (line) => assert.ok(lines.includes(line), `missing "${line}" in:\n${lines.join('\n')}`);
  const order = (...wanted) => {
    const at = wanted.map((w) => lines.indexOf(w));
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `out of order: ${wanted.join(' / ')}\n${lines.join('\n')}`);
  };

  // Start-up: the runtime asked for, the profile in the user's local data with
  // sound allowed on load, the window at 850 x 760 logical pixels (1275 x 1140
  // at 150 %), the settings of an application window (no browser keys, pinch
  // zoom or browser menu).
  has('runtime-version default');
  has('environment browser default user-data C:\\users\\root\\AppData\\Local\\LumoPlayer\\WebView2 options given');
  has('options arguments --autoplay-policy=no-user-gesture-required target 131.0.2903.40');
  has('controller parent "LumoPlayer v2.3.9" client 1275 1140 dpi 144');
  for (const setting of ['zoom-control', 'dev-tools', 'context-menus', 'accelerator-keys', 'pinch-zoom']) has(`settings ${setting} 0`);
  // The filter (with every request source: workers too) and the handlers,
  // then the scripts at document creation; the first navigation only once
  // every script is in place.
  order('filter http://lumoplayer.localhost/* 0 kinds ffffffff', 'handler resource-requested', 'handler web-message',
    'handler new-window', 'handler full-screen', 'handler process-failed', 'handler certificate-error',
    'handler devtools Runtime.consoleAPICalled', 'bounds 0 0 1275 1140',
    'script // Installed into every page at document creation: the page-side call function',
    'script // Installed into every page before its own scripts: links that leave the',
    'script // The web view prints the page\'s console lines on the program\'s output; there');
  const scripts = lines.slice(0, lines.findIndex((l) => l.startsWith('script-added')))
    .filter((l) => l.startsWith('script ')).length;
  order(`script-added ${scripts}`, 'navigate http://lumoplayer.localhost/index.html');

  // Requests on the application origin are answered from the bundle with the
  // files' bytes and media types; others go to the network.
  const fnv = (bytes) => {
    let hash = 0xcbf29ce484222325n;
    for (const b of bytes) hash = BigInt.asUintN(64, (hash ^ BigInt(b)) * 0x100000001b3n);
    return hash.toString(16).padStart(16, '0');
  };
  // Pages carry their content-security policy (its hashes are checked with
  // the shell's own tests and in Chromium), the same as on Linux.
  const policies = {};
  const served = (method, url, file, type) => {
    const bytes = method === 'HEAD' ? Buffer.alloc(0) : readFileSync(path.join(root, 'web/dist', file));
    const head = `response ${method} ${url} 200 "OK" [Content-Type: ${type}||Cache-Control: no-cache||X-Content-Type-Options: nosniff||Cross-Origin-Opener-Policy: same-origin||Cross-Origin-Embedder-Policy: require-corp||Cross-Origin-Resource-Policy: same-origin||`;
    const tail = `] ${bytes.length} ${fnv(bytes)}`;
    if (type !== 'text/html') return has(head + tail);
    const line = lines.find((l) => l.startsWith(head) && l.endsWith(tail));
    assert.ok(line, `missing "${head}...${tail}" in:\n${lines.join('\n')}`);
    const policy = line.slice(head.length, -tail.length);
    assert.match(policy, /^Content-Security-Policy: default-src 'self'; script-src 'self' 'wasm-unsafe-eval' blob: 'unsafe-hashes'( 'sha256-[A-Za-z0-9+/=]{44}')+; .*object-src 'none'; base-uri 'none'; frame-ancestors 'self'; form-action 'self'\|\|$/);
    assert.ok(!policies[file] || policies[file] === policy, `${file}: one policy`);
    policies[file] = policy;
  };
  served('GET', 'http://lumoplayer.localhost/index.html', 'index.html', 'text/html');
  served('GET', 'http://lumoplayer.localhost/LumoPlayer.min.wasm', 'LumoPlayer.min.wasm', 'application/wasm');
  served('GET', 'http://lumoplayer.localhost/chat?decode=3', 'chat.html', 'text/html');
  served('HEAD', 'http://lumoplayer.localhost/index.html', 'index.html', 'text/html');
  assert.notEqual(policies['index.html'], policies['chat.html'], 'each page its own hashes');
  has('response GET http://127.0.0.1:8080/live/stream.flv none');

  // Bridge calls: greet answered and refused as the Part says; a page of
  // another origin and text that is no call get no answer.
  has('reply {"id":1,"ok":true,"value":"Hello, Ada! You\'ve been greeted from C++!"}');
  has('reply {"id":2,"ok":false,"value":"invalid args `name` for command `greet`: invalid type: a number `42`, expected a string"}');
  assert.ok(!lines.some((l) => l.startsWith('reply {"id":3')), 'a page elsewhere was answered');
  assert.match(run.err, /bridge: a message from https:\/\/elsewhere\.example\/ was ignored/);
  // The link opener: permitted addresses to the system's handler, others refused.
  has('reply {"id":4,"ok":true,"value":""}');
  has('reply {"id":5,"ok":false,"value":"url not allowed by the scope"}');
  has('new-window https://example.org/new-window handled 1');
  // A window the page asks for by itself opens nothing.
  has('new-window https://example.org/popup-without-a-click handled 1');
  assert.match(run.err, /not opened: https:\/\/example\.org\/popup-without-a-click \(an address opens only on the person's click/);
  has('new-window file:///C:/windows/win.ini handled 1');
  order('navigate http://lumoplayer.localhost/index.html', 'navigate http://lumoplayer.localhost/chat.html',
    'new-window http://lumoplayer.localhost/chat.html handled 1');
  await until('the opened addresses', () => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').length > 2, 10);
  assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n').sort(),
    ['https://example.org/from-the-link-opener', 'https://example.org/new-window']);

  // Each address opens once its handler has returned, not inside it.
  order('new-window https://example.org/new-window handled 1', 'shell-execute https://example.org/new-window');
  order('reply {"id":4,"ok":true,"value":""}', 'shell-execute https://example.org/from-the-link-opener');
  assert.ok(!lines.some((l) => l.includes('inside a handler')), 'ShellExecuteW ran inside a handler');

  // The view follows the window's size.
  has('bounds 0 0 1375 1190');

  // Console lines: the page's and, once attached, its workers' go to the log
  // file in the user's local data, which stays within its size.
  has('devtools Runtime.enable {}');
  has('devtools Target.setAutoAttach {"autoAttach":true,"waitForDebuggerOnStart":false,"flatten":true}');
  has('devtools session W1 Runtime.enable {}');
  const logged = readFileSync(logFile, 'utf8');
  assert.match(logged, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d console\.log: the last line 7$/m);
  assert.ok(statSync(logFile).size <= 1 << 20, `the log has ${statSync(logFile).size} bytes`);
  assert.ok(existsSync(oldLogFile) && statSync(oldLogFile).size <= 1 << 20, 'the older log');
  assert.match(readFileSync(oldLogFile, 'utf8'), /console\.log: \[core\] hello from the page 7$/m);
  assert.match(run.err, /console\.log: filler 2499 x+ 7/);

  // The demo certificate is trusted for its host; on another host, or another certificate, the runtime refuses.
  has('certificate https://localhost:8443/live.flv demo always-allow');
  has('certificate wss://elsewhere.example/ws demo default');
  has('certificate https://localhost:8443/live.flv other default');

  // Full screen covers the monitor (the 1920 x 1600 screen) without a frame; back, the window is where it was.
  const before = lines.find((l) => l.startsWith('before window'));
  has('full-screen window 0 0 1920 1600 caption 0');
  has(before.replace('before', 'windowed'));
  assert.match(before, /caption 1$/);

  // Activating the window gives the page the keyboard.
  const activated = lines.indexOf('activate');
  assert.deepEqual(lines.slice(activated, activated + 4), ['activate', 'focus', 'set-focus', 'focus']);

  // The page's process ended: the page is loaded again; the GPU process: the
  // runtime's own business; the browser process: the web view is made again
  // and shows the first page.
  order('process-failed 1', 'reload', 'process-failed 6', 'process-failed 0');
  const again = lines.slice(lines.indexOf('process-failed 0'));
  assert.equal(lines.filter((l) => l === 'reload').length, 1);
  assert.ok(again.includes('environment browser default user-data C:\\users\\root\\AppData\\Local\\LumoPlayer\\WebView2 options given'));
  assert.ok(again.includes('navigate http://lumoplayer.localhost/index.html'), again.join('\n'));
  assert.match(run.err, /the page's process ended; loading the page again/);
  assert.match(run.err, /the web view's browser process ended; starting the web view again/);

  // The shell keeps no reference of its own to any handler it gave the runtime.
  const released = lines.filter((l) => l.startsWith('released '));
  assert.ok(released.length >= 12, released.join('\n'));
  assert.deepEqual(released.filter((l) => !l.endsWith(' 0')), []);

  // Closing the window closes the controller and ends the program.
  assert.ok(lines.slice(lines.indexOf('closing')).includes('close'), lines.join('\n'));
});

// The stand-in raises NavigationStarting for the page and FrameNavigationStarting
// for a frame, and notes whether the shell cancelled each one and which
// addresses it handed to ShellExecuteW afterwards.
test('a page or a frame that navigates to another origin stays on ours; on a click the address goes to the browser', async () => {
  const { fake, opened } = systemHandler('fakebin-navigations');
  const log = path.join(work, 'navigations.log');
  const run = await wine([path.join(standinFolder('navigations'), 'lumoapp.exe')],
    { env: { LUMO_STANDIN_LOG: winePath(log), LUMO_STANDIN_PLAY: 'navigations', PATH: `${fake}:${process.env.PATH}` } });
  assert.equal(run.code, 0, run.err);
  const lines = readFileSync(log, 'utf8').trim().split('\n');
  writeFileSync(path.join(artifacts, 'windows-navigations.log'), lines.join('\n') + '\n');
  const all = lines.join('\n');
  for (const handler of ['navigation-starting', 'frame-navigation-starting']) {
    assert.ok(lines.includes(`handler ${handler}`), all);
  }

  // [frame, address, the person clicked, cancelled, handed to the browser]
  const cases = [
    ['top', 'http://lumoplayer.localhost/chat.html', 0, 0, false],
    ['top', 'http://lumoplayer.localhost/wall.html?n=2', 1, 0, false],
    ['top', 'blob:http://lumoplayer.localhost/4f1c2a', 1, 0, false],
    ['frame', 'http://lumoplayer.localhost/about.html', 0, 0, false],
    ['frame', 'about:blank', 0, 0, false],
    ['top', 'https://example.org/script-redirect?token=secret', 0, 1, false],
    ['top', 'http://lumoplayer.localhost.example.org/lookalike', 0, 1, false],
    ['top', 'https://example.org/clicked-link', 1, 1, true],
    ['top', 'file:///C:/windows/win.ini', 1, 1, false],
    ['frame', 'https://example.net/frame-by-itself', 0, 1, false],
    ['frame', 'https://example.net/frame-clicked', 1, 1, true],
  ];
  for (const [frame, url, user, cancel, outside] of cases) {
    const event = `navigation ${frame} ${url} user ${user} cancel ${cancel}`;
    // The address is opened once the handler has returned, as links are:
    // after the event's line, before the next step.
    const next = outside ? [`shell-execute ${url}`, `navigation ${frame} ${url} opened ${url}`]
      : [`navigation ${frame} ${url} opened nothing`];
    const at = lines.indexOf(event);
    assert.ok(at >= 0, `missing "${event}" in:\n${all}`);
    assert.deepEqual(lines.slice(at + 1, at + 1 + next.length), next, event);
  }
  assert.ok(!all.includes('inside a handler'), 'ShellExecuteW ran inside a handler');
  const browser = cases.filter((c) => c[4]).map((c) => c[1]);
  assert.deepEqual(lines.filter((l) => l.startsWith('shell-execute ') && l !== 'shell-execute noted'),
    browser.map((url) => `shell-execute ${url}`));
  await until('the opened addresses', () => existsSync(opened) && readFileSync(opened, 'utf8').trim().split('\n').length >= 2, 10);
  assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n').sort(), browser.sort());

  // What was cancelled and not opened is said in the log, without the query.
  const cancelled = run.err.split(/\r?\n/).filter((l) => l.includes('was cancelled'));
  assert.deepEqual(cancelled.map((l) => l.replace(/^.*a page's navigation to (\S+) was cancelled$/, '$1')),
    ['https://example.org/script-redirect?...', 'http://lumoplayer.localhost.example.org/lookalike',
     'file:///C:/windows/win.ini', 'https://example.net/frame-by-itself'], run.err);
  assert.ok(!run.err.includes('secret'), run.err);
  // The one handler for both events is the runtime's alone at the end.
  const released = lines.filter((l) => l.startsWith('released '));
  assert.ok(released.includes('released navigation-starting 0') && released.includes('released frame-navigation-starting 0'),
    released.join('\n'));
  assert.deepEqual(released.filter((l) => !l.endsWith(' 0')), []);
});

test('a web view whose page keeps crashing ends the program with a message that stays until read', async () => {
  const log = path.join(work, 'crashes.log');
  const run = await failedStart(standinFolder('crashes'), 'windows-keeps-crashing.png',
    { LUMO_STANDIN_LOG: winePath(log), LUMO_STANDIN_PLAY: 'crashes' });
  assert.notEqual(run.code, 0);
  assert.equal(readFileSync(log, 'utf8').split('\n').filter((l) => l === 'reload').length, 3);
  assert.match(run.err, /error while running application: the web view's processes keep ending/);
});

// The oldest runtime accepted is the first whose request filter sees the
// workers' requests: older ones, which would let worker scripts come from the
// network, get the runtime message, as when none is installed.
test('a runtime older than the first whose request filter sees workers is refused with the runtime message', async () => {
  for (const version of ['130.0.2849.80', '122.0.2365.46', '86.0.616.0']) {
    const run = await failedStart(standinFolder(`runtime-${version}`), `windows-runtime-${version}.png`,
      { LUMO_STANDIN_VERSION: version });
    assert.notEqual(run.code, 0, version);
    assert.ok(run.err.includes(`error while running application: The Microsoft Edge WebView2 Runtime ${version} is too ` +
      'old: LumoPlayer needs 131.0.2903.40 or later. Install the Evergreen WebView2 Runtime from Microsoft'), run.err);
  }
});

test('a runtime that fails at once gives a message that stays until read', async () => {
  const run = await failedStart(standinFolder('refused'), 'windows-environment-refused.png',
    { LUMO_STANDIN_FAIL: 'environment' });
  assert.notEqual(run.code, 0);
  assert.match(run.err, /error while running application: cannot start the WebView2 runtime: Access (is )?denied \(0x80070005\)/);
});

test('the installer puts the programs and the Start-menu entry in place, and the uninstaller takes them away', async () => {
  const installed = path.join(prefix, 'drive_c/Program Files/LumoPlayer');
  const shortcut = path.join(prefix, 'drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/LumoPlayer.lnk');
  const key = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoPlayer';
  const query = () => { try { return execFileSync('wine', ['reg', 'query', key], { env: wineEnv(), encoding: 'utf8' }); } catch { return ''; } };

  const install = await wine([setup, '/S']);
  assert.equal(install.code, 0, install.err);
  for (const file of ['lumoapp.exe', 'WebView2Loader.dll', 'flv-encrypt.exe', 'uninstall.exe']) {
    assert.ok(existsSync(path.join(installed, file)), file);
  }
  assert.ok(readFileSync(path.join(installed, 'lumoapp.exe')).equals(readFileSync(path.join(bin, 'lumoapp.exe'))));
  assert.ok(existsSync(shortcut));
  const entry = query();
  assert.match(entry, /DisplayName\s+REG_SZ\s+LumoPlayer/);
  assert.match(entry, new RegExp(`DisplayVersion\\s+REG_SZ\\s+${version.replaceAll('.', '\\.')}`));
  assert.match(entry, /UninstallString\s+REG_SZ\s+"C:\\Program Files\\LumoPlayer\\uninstall\.exe"/);

  // A running LumoPlayer is closed before its files are replaced or removed
  // (the stand-in runtime lets it run here).
  const startInstalled = async () => {
    copyFileSync(path.join(bin, 'standin/WebView2Loader.dll'), path.join(installed, 'WebView2Loader.dll'));
    // Its end, not its output's: Wine's services started meanwhile keep its pipes open.
    const running = new Promise((resolve) => {
      wine(['C:\\Program Files\\LumoPlayer\\lumoapp.exe'], { env: { LUMO_STANDIN_PLAY: 'stay' },
        onStart: (proc) => proc.on('exit', (code) => resolve({ code })) });
    });
    await until('LumoPlayer running', () => {
      try {
        return x(xvfb.display, 'xdotool', ['search', '--name', '^LumoPlayer v']).trim();
      } catch {
        return '';
      }
    }, 60);
    // (an object: a promise returned as such would be awaited here)
    return { ended: Promise.race([running, sleep(30000).then(() => ({ code: 'still running' }))]) };
  };
  let running = await startInstalled();
  const again = await wine([setup, '/S']);
  assert.equal(again.code, 0, again.err);
  assert.equal((await running.ended).code, 0, 'LumoPlayer closed for the new install');
  assert.ok(readFileSync(path.join(installed, 'WebView2Loader.dll')).equals(readFileSync(path.join(bin, 'WebView2Loader.dll'))),
    'the files were replaced');

  running = await startInstalled();
  const uninstall = await wine(['C:\\Program Files\\LumoPlayer\\uninstall.exe', '/S']);
  assert.equal(uninstall.code, 0, uninstall.err);
  assert.equal((await running.ended).code, 0, 'LumoPlayer closed for the uninstall');
  // The uninstaller goes on from a copy of itself, so that it can remove itself.
  await until('the program folder removed', () => !existsSync(installed), 30);
  assert.ok(!existsSync(shortcut), 'the Start-menu entry is gone');
  assert.equal(query(), '', 'the Apps & features entry is gone');
});

// The images of an .ico file, as the SHA-256 of each (as pe_check.py gives them).
function icoImages(file) {
  const ico = readFileSync(file);
  const images = [];
  for (let i = 0; i < ico.readUInt16LE(4); i++) {
    const size = ico.readUInt32LE(6 + 16 * i + 8);
    const offset = ico.readUInt32LE(6 + 16 * i + 12);
    images.push(createHash('sha256').update(ico.subarray(offset, offset + size)).digest('hex'));
  }
  return images;
}

const peCheck = (file) => JSON.parse(execFileSync('/usr/bin/python3', [path.join(root, 'tests/windows/pe_check.py'), file],
  { encoding: 'utf8' }));

// The top-level windows whose title starts with `title`.
function windowsNamed(title) {
  try {
    return x(xvfb.display, 'xdotool', ['search', '--name', `^${title}`]).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// A screenshot of one window into build/artifacts/, and how many of its
// pixels have the colour of the welcome and finish pages' side picture (our
// icon's blue, which no other page shows).
function shoot(window, name) {
  const shot = path.join(artifacts, name);
  execFileSync('import', ['-window', window, shot], { env: { ...process.env, DISPLAY: xvfb.display } });
  const histogram = execFileSync('convert', [shot, '-format', '%c', 'histogram:info:-'], { encoding: 'utf8' });
  return Number(histogram.match(/^\s*(\d+): \(\s*31,\s*42,\s*68[,)]/m)?.[1] ?? 0);
}
const sidePicture = 20000;
const press = (window, key) => x(xvfb.display, 'xdotool', ['windowfocus', '--sync', window, 'key', key]);

test('the installer is a Modern UI wizard with our icon, and its finish page starts LumoPlayer', async () => {
  const installed = path.join(prefix, 'drive_c/Program Files/LumoPlayer');
  const ours = icoImages(path.join(root, 'shell/icons/player.ico'));
  const icons = (file) => peCheck(file).icon_groups.flatMap((g) => g.images.map((image) => image.sha256));
  assert.deepEqual(icons(setup), ours, 'the installer\'s icon');

  const title = `LumoPlayer ${version} Setup`;
  const ended = wine([setup]);
  const wizard = await until('the installer\'s window', () => windowsNamed(title)[0], 60);
  // The welcome page: the Modern UI's side picture next to the welcome text
  // (no folder page follows: see the next test).
  await until('the welcome page', () => shoot(wizard, 'windows-installer-welcome.png') > sidePicture, 30);
  press(wizard, 'Return');
  await until('the licence page', () => shoot(wizard, 'windows-installer-licence.png') < sidePicture, 30);
  await sleep(1000);
  shoot(wizard, 'windows-installer-licence.png');
  press(wizard, 'alt+a');  // I Agree
  // No runtime on this machine: the progress page's message box, answered.
  const box = await until('the runtime message', () => windowsNamed(title).filter((w) => w !== wizard)[0], 60);
  await until('the runtime message answered', () => {
    if (!windowsNamed(title).includes(box)) return true;
    try { press(box, 'Return'); } catch { /* closing meanwhile */ }
    return false;
  }, 30);
  await until('the finish page', () => shoot(wizard, 'windows-installer-finish.png') > sidePicture, 30);
  assert.ok(existsSync(path.join(installed, 'lumoapp.exe')));
  assert.deepEqual(icons(path.join(installed, 'uninstall.exe')), ours, 'the uninstaller\'s icon');
  // Finish, with "Start LumoPlayer" ticked: LumoPlayer starts (and, with no
  // runtime here, says so in its own message box).
  press(wizard, 'alt+f');
  const started = await until('LumoPlayer started', () => windowsNamed('LumoPlayer$')[0], 60);
  // Its window is found by name before it can take the focus (X says BadMatch): pressed until it can.
  await until('LumoPlayer\'s message answered', () => {
    try {
      press(started, 'Return');
      return true;
    } catch {
      return false;
    }
  }, 30);
  assert.equal((await ended).code, 0);

  const uninstall = await wine(['C:\\Program Files\\LumoPlayer\\uninstall.exe', '/S']);
  assert.equal(uninstall.code, 0, uninstall.err);
  await until('the program folder removed', () => !existsSync(installed), 30);
});

test('the installer installs only into Program Files: a folder given with /D= is not used, an older install elsewhere is removed', async () => {
  const installed = path.join(prefix, 'drive_c/Program Files/LumoPlayer');
  const key = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LumoPlayer';
  const files = ['lumoapp.exe', 'WebView2Loader.dll', 'flv-encrypt.exe', 'uninstall.exe'];
  // What an older installer, which let the folder be chosen, left in C:\Older.
  const older = path.join(prefix, 'drive_c/Older/LumoPlayer');
  mkdirSync(older, { recursive: true });
  for (const file of files) copyFileSync(path.join(bin, 'lumoapp.exe'), path.join(older, file));
  execFileSync('wine', ['reg', 'add', key, '/v', 'InstallLocation', '/t', 'REG_SZ', '/d', 'C:\\Older\\LumoPlayer', '/f'],
    { env: wineEnv(), stdio: 'ignore' });

  const install = await wine([setup, '/S', '/D=C:\\Elsewhere\\LumoPlayer']);
  assert.equal(install.code, 0, install.err);
  for (const file of files) assert.ok(existsSync(path.join(installed, file)), file);
  assert.ok(!existsSync(path.join(prefix, 'drive_c/Elsewhere')), 'the folder given was made');
  assert.ok(!existsSync(older), 'the older install is still there');
  const entry = execFileSync('wine', ['reg', 'query', key], { env: wineEnv(), encoding: 'utf8' });
  assert.match(entry, /InstallLocation\s+REG_SZ\s+C:\\Program Files\\LumoPlayer\r?$/m);

  const uninstall = await wine(['C:\\Program Files\\LumoPlayer\\uninstall.exe', '/S']);
  assert.equal(uninstall.code, 0, uninstall.err);
  await until('the program folder removed', () => !existsSync(installed), 30);
});
