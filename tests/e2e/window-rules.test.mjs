// The window as a boundary, in the real program under Xvfb with pages that
// try what a foreign page would (tests/e2e/window-pages, compiled into
// build/bin/lumoapp-window-rules): frames and redirects elsewhere are
// cancelled and the window stays on its page, a form sent elsewhere on a
// click goes to the system browser, a frame's bridge call and open_url
// without a click are refused; and a page whose process keeps ending ends
// the program with a message after three recoveries within a minute.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { findWindow, homeWithTestBrowser, printed, startXvfb, until, untilProgram, windowOf, x } from './xvfb.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const program = path.join(root, 'build/bin/lumoapp-window-rules');

function startRulesApp(t, display) {
  const { opened, env } = homeWithTestBrowser();
  const app = spawn(program, [], { env: { ...process.env, DISPLAY: display, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  app.output = '';
  app.stdout.on('data', (d) => { app.output += d; });
  app.stderr.on('data', (d) => { app.output += d; });
  app.exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  t.after(() => app.kill('SIGKILL'));
  return { app, opened };
}

// The web processes below `pid`: its children, or, in WebKit's sandbox, the
// children of the bubblewrap processes it starts.
function webProcesses(pid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' });
  const all = out.trim().split('\n').map((line) => line.trim().split(/\s+/)).map(([p, pp, name]) => [Number(p), Number(pp), name]);
  const below = [];
  for (let parents = [pid]; parents.length;) {
    const children = all.filter(([, pp]) => parents.includes(pp));
    below.push(...children);
    parents = children.map(([child]) => child);
  }
  return below.filter(([, , name]) => name && name.startsWith('WebKitWebProces')).map(([child]) => child);
}

test('only the application\'s pages stay in the window, and only its top frame reaches the bridge', async (t) => {
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const { app, opened } = startRulesApp(t, xvfb.display);
  const id = await windowOf(xvfb.display, app);
  await printed(app, 'the page', 'window rules page at http://127.0.0.1:');
  await printed(app, 'the top frame answered', 'top bridge answered Hello, top! You\'ve been greeted from C++!');
  await printed(app, 'the frame refused', 'frame bridge refused');
  await printed(app, 'open_url without a click refused',
    'open_url without a gesture refused: an address opens only on the person\'s click');
  await printed(app, 'the frame elsewhere cancelled', 'a page\'s navigation to https://elsewhere.example/frame was cancelled');
  await printed(app, 'the redirect cancelled', 'a page\'s navigation to https://example.org/by-script was cancelled');
  const stays = app.output.length;
  await until('the page still there', () => app.output.slice(stays).includes('still on http://127.0.0.1:'), 10);
  assert.ok(!app.output.includes('frame bridge answered'), app.output);

  // The person clicks the form's button: the address goes to the browser, the window stays.
  x(xvfb.display, 'xdotool', ['mousemove', '--window', id, '100', '100', 'click', '1']);
  // Handing it over starts the system browser through the desktop's opener: on a busy machine
  // that takes what the machine gives it, so the wait follows the program.
  await untilProgram(app, 'the form handed to the system browser', () => existsSync(opened), { seconds: 60 });
  await sleep(1500);
  assert.deepEqual(readFileSync(opened, 'utf8').trim().split('\n'), ['https://example.org/form?q=1']);
  const after = app.output.length;
  await until('the page still there after the click', () => app.output.slice(after).includes('still on http://127.0.0.1:'), 10);
});

test('a page whose process keeps ending ends the program after three recoveries within a minute', async (t) => {
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const { app } = startRulesApp(t, xvfb.display);
  await printed(app, 'the page', 'window rules page at http://127.0.0.1:');
  for (let i = 1; i <= 3; i++) {
    const [web] = webProcesses(app.pid);
    assert.ok(web, `a web process (${i})`);
    process.kill(web, 'SIGKILL');
    await until(`recovery ${i}`, () => app.output.split('the page\'s process ended (crashed); loading the page again').length - 1 === i, 30);
    await until(`the page again (${i})`, () => app.output.split('window rules page at').length - 1 === i + 1, 30);
  }
  process.kill(webProcesses(app.pid)[0], 'SIGKILL');
  const result = await Promise.race([app.exited, sleep(20000).then(() => ({ code: 'still running' }))]);
  assert.equal(result.code, 1, app.output.slice(-2000));
  assert.match(app.output, /error while running application: the page's process keeps ending \(crashed, more than 3 times within a minute\)/);
});
