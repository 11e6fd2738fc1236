// Where the page's thread spends its time playing one stream, with the
// threaded core and with the single-threaded one (the same page made to
// load it): a CPU profile of the page (Chrome's developer protocol) while
// the stream plays, shown as the functions with the most time of their own.
//   node bench/heavy/profile-page.mjs [--fixture F] [--seconds 6] [--where page|worker] [--top 25]
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from '../../tests/e2e/browser.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';
import { openMainPage, play, startBundleServer } from '../lib/main_page.mjs';
import { option, say } from '../lib/report.mjs';

const FIXTURE = option('fixture', 'bench_1080p_h264.flv');
const SECONDS = Number(option('seconds', 6));
const WHERE = option('where', 'page');
const TOP = Number(option('top', 25));

const streams = await startServer();
const bundle = await startBundleServer();
const browser = await launchBrowser();
const singleThreaded = () => Object.defineProperty(window, 'crossOriginIsolated', { value: false });

async function profile(core) {
  const page = await openMainPage(browser, bundle.origin, { initScript: core === 'single' ? singleThreaded : undefined });
  try {
    if (WHERE === 'worker') await page.evaluate(() => player.useWorker());
    await play(page, `${streams.http}/live/${FIXTURE}?loop=1`, 0);
    await sleep(6000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    await sleep(SECONDS * 1000);
    const { profile: p } = await cdp.send('Profiler.stop');
    const nodes = new Map(p.nodes.map((n) => [n.id, n]));
    const self = new Map();
    let total = 0;
    p.samples.forEach((id, i) => {
      const dt = p.timeDeltas[i] || 0;
      total += dt;
      const name = nodes.get(id).callFrame.functionName || `(${nodes.get(id).callFrame.url.split('/').pop()})`;
      self.set(name, (self.get(name) || 0) + dt);
    });
    const idle = self.get('(idle)') || 0;
    say(`== ${core} core, ${WHERE}: busy ${((100 * (total - idle)) / total).toFixed(1)} % of the page's thread`);
    for (const [name, v] of [...self].filter(([n]) => n !== '(idle)').sort((a, b) => b[1] - a[1]).slice(0, TOP)) {
      say(`${((100 * v) / total).toFixed(2).padStart(6)} %  ${name}`);
    }
  } finally {
    await page.close();
  }
}

try {
  for (const core of ['threaded', 'single']) await profile(core);
} finally {
  await browser.close();
  bundle.close();
  streams.close();
}
process.exit(0);
