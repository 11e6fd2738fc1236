import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, serveFolders } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
const file = process.argv[2], n = Number(process.argv[3] || 1), vp = (process.argv[4] || '850x760').split('x').map(Number);
const streams = await startServer({});
const server = await serveFolders({ '/': 'web/dist' }, { isolated: true });
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: vp[0], height: vp[1] } });
page.on('console', (m) => console.log('console:', m.text().slice(0, 200)));
await page.addInitScript((size) => localStorage.setItem('lumo-wall', JSON.stringify({ size, addresses: [] })), n);
await page.goto(`${server.origin}/wall.html`);
await page.waitForFunction((n) => [...document.querySelectorAll('lm-player')].filter((e) => e.player).length === n, n);
await page.evaluate((url) => document.querySelectorAll('lm-player').forEach((t, i) => {
  t.player.on('stats', (s) => console.log(`stats ${i} ${JSON.stringify(s)}`));
  t.src = url; t.play();
}), `${streams.ws}/live/${file}?loop=1`);
await sleep(15000);
await browser.close(); server.close(); streams.close(); process.exit(0);
