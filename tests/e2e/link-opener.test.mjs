// The shell's link opener (installed into every page of the window) in a real
// browser, over the bundle's main page: links that leave the application go to
// the system's browser through the bridge, whatever their target; links within
// it stay in the window. The window tests check the bridge's side on Linux and
// Windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { root, startShellPages } from './browser.mjs';

const opener = readFileSync(path.join(root, 'shell/scripts/link_opener.js'), 'utf8');

test('links that leave the application open in the system browser, plain ones too; the page stays', async (t) => {
  const { origin, browser } = await startShellPages(t);
  const page = await browser.newPage();
  // The bridge's open_url, recorded.
  // What the page's content-security policy refuses to run.
  await page.addInitScript(() => {
    window.refused = [];
    document.addEventListener('securitypolicyviolation', (e) => window.refused.push(e.effectiveDirective));
  });
  await page.addInitScript(`window.opened = [];
    window.lumo = { invoke: (command, args) => { window.opened.push(command + ' ' + args.url); return Promise.resolve(''); } };
    ${opener}`);
  await page.goto(`${origin}/index.html`);
  const click = async (href, { target, modifiers } = {}) => {
    await page.evaluate(([h, tg]) => {
      document.querySelector('#probe')?.remove();
      const a = Object.assign(document.createElement('a'), { id: 'probe', href: h, textContent: 'probe' });
      if (tg) a.target = tg;
      a.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;padding:10px;background:#fff';
      document.body.append(a);
    }, [href, target]);
    await page.click('#probe', { modifiers });
    await page.waitForTimeout(200);
    return page.evaluate(() => window.opened.splice(0));
  };
  const cases = [
    ['https://example.org/plain', {}, ['open_url https://example.org/plain']],
    ['https://example.org/self', { target: '_self' }, ['open_url https://example.org/self']],
    ['https://example.org/blank', { target: '_blank' }, ['open_url https://example.org/blank']],
    ['mailto:someone@example.org', {}, ['open_url mailto:someone@example.org']],
    // Not an address to open: left to the web view, whose page policy (no
    // inline code but by its hash) refuses to run it.
    ['javascript:window.ran = 1', {}, []],
    [`${origin}/index.html#same`, { modifiers: ['Control'] }, []],  // the application's own: the web view's
  ];
  for (const [href, options, expected] of cases) {
    assert.deepEqual(await click(href, options), expected, href);
    assert.match(page.url(), /\/index\.html(#same)?$/, `${href}: the window left the player`);
  }
  assert.equal(await page.evaluate(() => window.ran), undefined);
  assert.deepEqual(await page.evaluate(() => window.refused), ['script-src-elem']);

  // A plain link to another page of the application navigates in the window.
  assert.deepEqual(await click('/support.html'), []);
  await page.waitForURL(`${origin}/support.html`);
});
