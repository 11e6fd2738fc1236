// The wall page (wall.html of a bundle folder) as the wall benchmarks drive
// it: the cases, and a page with N tiles playing, each tile's pictures and
// stats kept in the page.
import { setTimeout as sleep } from 'node:timers/promises';

export const WALL_CASES = [
  { key: 'hevc4', name: '4 x 1080p25 H.265 camera', file: 'camera_1080p25_hevc.flv', tiles: 4, rate: 25 },
  { key: 'h264x9', name: '9 x 720p30 H.264', file: 'bench_720p30_h264.flv', tiles: 9, rate: 30 },
  { key: 'd1x16', name: '16 x D1 25 H.264 + G.711', file: 'camera_d1_h264_alaw.flv', tiles: 16, rate: 25 },
  { key: '4k', name: '4K25 H.265 camera alone', file: 'camera_2160p25_hevc.flv', tiles: 1, rate: 25 },
  { key: '720p', name: '720p30 H.264 alone, buffer 0', file: 'bench_720p30_h264.flv', tiles: 1, rate: 30, bufferMs: 0 },
  { key: 'bigkey', name: '1080p H.264, big key pictures', file: 'bench_1080p_bigkey_h264.flv', tiles: 1, rate: 25, gaps: true },
];

// The shell's window: its client area is what the wall is laid out in.
export const WINDOW_VIEWPORT = { width: 850, height: 760 };
const FIRST_PICTURE_S = 60;  // sixteen workers on two cores take a while to start

// Opens the wall with `addresses.length` tiles in `browser` from `origin`
// (served cross-origin isolated), plays each address at `bufferMs`, waits for
// the tiles' first pictures and `warmS` more, and empties what was kept so
// far. In the page, window.bench[i] keeps tile i's { pictures: [[epoch ms
// shown, pts], ...], stats: [record, ...] }. `page.said` holds its console lines.
export async function openWall(browser, origin, { addresses, bufferMs = 500, viewport = WINDOW_VIEWPORT, warmS = 8 }) {
  const page = await browser.newPage({ viewport });
  page.said = [];
  page.on('console', (message) => page.said.push(message.text()));
  await page.addInitScript((size) => {
    localStorage.setItem('lumo-wall', JSON.stringify({ size, addresses: [] }));
  }, addresses.length);
  await page.goto(`${origin}/wall.html`);
  await page.waitForFunction((n) => [...document.querySelectorAll('lm-player')].filter((e) => e.player).length === n,
    addresses.length, { timeout: 30000 });
  if (!(await page.evaluate(() => crossOriginIsolated))) throw new Error('the wall page is not cross-origin isolated');
  await page.evaluate(({ addresses: list, bufferMs: ms }) => {
    window.bench = list.map(() => ({ pictures: [], stats: [] }));
    document.querySelectorAll('lm-player').forEach((tile, i) => {
      tile.setAttribute('bufferTime', String(ms));
      tile.player.on('picture', (pts) => window.bench[i].pictures.push([Date.now(), pts]));
      tile.player.on('stats', (stats) => window.bench[i].stats.push(stats));
      tile.src = list[i];
      tile.play();
    });
  }, { addresses, bufferMs });
  await page.waitForFunction(() => window.bench.every((t) => t.pictures.length > 0), null,
    { timeout: FIRST_PICTURE_S * 1000 }).catch(() => {});
  await sleep(warmS * 1000);
  await page.evaluate(() => window.bench.forEach((t) => { t.pictures = []; t.stats = []; }));
  return page;
}
