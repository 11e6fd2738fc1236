// The Debian package: what it holds passes the desktop checkers, it installs
// with apt, the installed programs run (the window opens under Xvfb), and
// removing it leaves none of its files behind.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root } from './browser.mjs';
import { startApp, startXvfb, x } from './xvfb.mjs';

const version = JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8')).version;
const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
const deb = path.join(root, `build/lumoplayer_${version}_${arch}.deb`);
const run = (command, args, options = {}) => execFileSync(command, args, { encoding: 'utf8', ...options });
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];

const EXPECTED_FILES = [
  '/usr/bin/lumoapp',
  '/usr/bin/flv-encrypt',
  '/usr/share/applications/com.lumoapp.app.desktop',
  '/usr/share/metainfo/com.lumoapp.app.metainfo.xml',
  ...ICON_SIZES.map((s) => `/usr/share/icons/hicolor/${s}x${s}/apps/com.lumoapp.app.png`),
  '/usr/share/man/man1/lumoapp.1.gz',
  '/usr/share/man/man1/flv-encrypt.1.gz',
  '/usr/share/doc/lumoplayer/copyright',
];

// Regular files of the package, as absolute paths.
const filesOf = (file) => run('dpkg-deb', ['-c', file]).split('\n').filter((l) => l.startsWith('-'))
  .map((l) => l.slice(l.indexOf('./') + 1));

test('the package holds the programs, desktop entry, metainfo, icons and man pages', () => {
  assert.ok(existsSync(deb), `${deb} is built by the test command`);
  assert.deepEqual(filesOf(deb).sort(), [...EXPECTED_FILES].sort());
  const control = run('dpkg-deb', ['-f', deb]);
  assert.match(control, /^Package: lumoplayer$/m);
  assert.match(control, new RegExp(`^Version: ${version.replace(/\./g, '\\.')}$`, 'm'));
  const depends = control.match(/^Depends: (.*)$/m)[1];
  for (const name of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libc6', 'gstreamer1.0-plugins-good',
    'gstreamer1.0-plugins-bad', 'gstreamer1.0-libav']) {
    assert.match(depends, new RegExp(`(^|, )${name.replace(/\./g, '\\.')}\\b`), `depends on ${name}: ${depends}`);
  }

  const tree = mkdtempSync(path.join(os.tmpdir(), 'lumo-deb-'));
  run('dpkg-deb', ['-x', deb, tree]);
  const share = path.join(tree, 'usr/share');
  run('desktop-file-validate', [path.join(share, 'applications/com.lumoapp.app.desktop')]);
  run('appstreamcli', ['validate', '--no-net', '--pedantic', path.join(share, 'metainfo/com.lumoapp.app.metainfo.xml')]);
  for (const size of ICON_SIZES) {
    const icon = path.join(share, `icons/hicolor/${size}x${size}/apps/com.lumoapp.app.png`);
    assert.equal(run('identify', ['-format', '%m %wx%h', icon]), `PNG ${size}x${size}`);
  }
  for (const page of ['lumoapp', 'flv-encrypt']) {
    const shown = spawnSync('man', ['-l', '--warnings', path.join(share, `man/man1/${page}.1.gz`)],
      { encoding: 'utf8', env: { ...process.env, MANWIDTH: '80' } });
    assert.equal(shown.stderr, '', `${page}.1 renders without warnings`);
    assert.match(shown.stdout.replace(/.\x08/g, ''), new RegExp(`NAME\\s+${page} - .*SYNOPSIS`, 's'));
  }
});

test('the package installs with apt, its programs run, and removing it leaves nothing', { skip: process.getuid() !== 0 && 'needs root to install' }, async (t) => {
  const apt = (...args) => run('apt-get', ['-y', '-qq', ...args],
    { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }, stdio: ['ignore', 'pipe', 'pipe'] });
  apt('install', '--no-install-recommends', deb);
  t.after(() => { try { apt('purge', 'lumoplayer'); } catch { /* already removed */ } });
  const installed = run('dpkg-query', ['-L', 'lumoplayer']).split('\n').filter(Boolean);
  for (const file of EXPECTED_FILES) assert.ok(installed.includes(file) && existsSync(file), file);

  // flv-encrypt from the package does what the built one does.
  const fixture = path.join(root, 'build/fixtures/h264_aac.flv');
  const encrypt = (program) => execFileSync(program, ['--key', '0123456789abcdef', fixture, '-']);
  assert.ok(encrypt('/usr/bin/flv-encrypt').equals(encrypt(path.join(root, 'build/bin/flv-encrypt'))));

  // The installed program opens its window (the helper waits for its title and the player script).
  const xvfb = await startXvfb();
  t.after(() => xvfb.stop());
  const app = await startApp(xvfb.display, {}, '/usr/bin/lumoapp');
  t.after(() => app.kill('SIGKILL'));
  const info = x(xvfb.display, 'xwininfo', ['-id', app.id]);
  assert.match(info, /Width: 850\b/);
  assert.match(info, /Height: 760\b/);
  app.kill('SIGKILL');

  apt('purge', 'lumoplayer');
  const ownedByAnother = (file) => {
    try {
      run('dpkg-query', ['-S', file], { stdio: ['ignore', 'pipe', 'ignore'] });
      return true;
    } catch {
      return false;
    }
  };
  const left = installed.filter((file) => file !== '/.' && existsSync(file) && !ownedByAnother(file));
  assert.deepEqual(left, [], 'files left behind');
});
