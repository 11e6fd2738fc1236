import { launchBrowser, startBundleServer, collectLog } from './browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
const streams = await startServer({ aliases: { s0: 'quads_aac.flv', s1: 'quads_bframes.flv', s2: 'quads_hevc.flv' } });
const bundle = await startBundleServer(undefined, { relay: true });
const browser = await launchBrowser();
const page = collectLog(await browser.newPage());
await page.addInitScript((given) => { globalThis.lumoRelay = Object.freeze(given); }, bundle.relay);
await page.goto(`${bundle.origin}/index.html`);
await page.waitForFunction(() => typeof player === 'object' && player);
for (const name of ['s0', 's1', 's2']) {
  await page.evaluate(() => stopFunc());
  await page.fill('#url', `${streams.http}/live/${name}`);
  await page.evaluate(() => startFunc());
  await page.waitForTimeout(4000);
  console.log(name, page.log.filter((l) => /video info|error|warning|start/.test(l)).slice(-6).join(' | '));
}
await browser.close(); bundle.close(); streams.close();
