// Colours as the stream says: SMPTE bars encoded as cameras send them (each
// matrix and range, tagged in the bitstream or not) are drawn on the page and
// in the worker, with WebGL and on a 2D canvas, and compared with FFmpeg's own
// RGB of the same stream. Each path's error is printed beside the error of the
// one fixed BT.709 limited-range conversion every picture used to get.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, serveFolders } from './browser.mjs';
import { decode, expectedRgb } from './pixels.mjs';
import { ffmpegBin } from '../fixtures/ffmpeg.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';

const ffmpeg = path.join(ffmpegBin, 'ffmpeg');

// name, size, encoder options (the colour tags are written into the VUI, so
// the encoded samples stay as the source made them), and, for an untagged
// stream, the matrix it is to be taken as (FFmpeg itself takes every untagged
// one as BT.601; a tagged one FFmpeg reads as it says).
const H264 = ['-c:v', 'libx264', '-qp', '0', '-preset', 'ultrafast', '-threads', '1', '-g', '25'];
const HEVC = ['-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'lossless=1:pools=1:frame-threads=1:keyint=25:log-level=error'];
const vui = (codec, matrix, full) => ['-bsf:v', `${codec}_metadata=matrix_coefficients=${matrix}` +
  `:colour_primaries=${matrix === 6 ? 6 : matrix === 9 ? 9 : matrix === 2 ? 2 : 1}:transfer_characteristics=${matrix === 2 ? 2 : 1}` +
  `:video_full_range_flag=${full ? 1 : 0}`];
const CASES = [
  { name: 'bt601-limited', size: '720x480', args: [...H264, ...vui('h264', 6, false)] },
  { name: 'bt601-full (yuvj420p)', size: '720x480', args: [...H264, '-pix_fmt', 'yuvj420p', ...vui('h264', 6, true)] },
  { name: 'bt709-full', size: '1280x720', args: [...H264, ...vui('h264', 1, true)] },
  { name: 'bt709-limited', size: '1280x720', args: [...H264, ...vui('h264', 1, false)] },
  { name: 'bt2020-limited', size: '1280x720', args: [...H264, ...vui('h264', 9, false)] },
  { name: 'untagged SD', size: '640x360', args: [...H264, ...vui('h264', 2, false)], untagged: 'bt601' },
  { name: 'untagged HD', size: '1280x720', args: [...H264, ...vui('h264', 2, false)], untagged: 'bt709' },
  { name: 'hevc bt601-full', size: '720x480', args: [...HEVC, '-pix_fmt', 'yuvj420p', ...vui('hevc', 6, true)] },
];
const PATHS = [
  { name: 'page, WebGL', query: 'pictures=webgl' },
  { name: 'page, 2D', query: 'pictures=2d' },
  { name: 'worker, WebGL', query: 'pictures=webgl&worker=1' },
  { name: 'worker, 2D', query: 'pictures=2d&worker=1' },
];

// The centres of the seven top bars, in picture pixels.
function barCentres(width, height) {
  return Array.from({ length: 7 }, (_, i) => [Math.floor(((i + 0.5) * width) / 7), Math.floor(height * 0.3)]);
}

// FFmpeg's RGB of the stream's first picture, as its tags say (or as `matrix` for an untagged one).
function ffmpegRgb(file, width, matrix) {
  const scale = matrix ? `scale=in_color_matrix=${matrix}:flags=neighbor` : 'scale=flags=neighbor';
  const raw = execFileSync(ffmpeg, ['-v', 'error', '-i', file, '-frames:v', '1', '-vf', `${scale},format=rgb24`,
    '-f', 'rawvideo', '-'], { maxBuffer: 1 << 26 });
  return (x, y) => [...raw.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
}

// What every picture got before colours followed the stream: the samples as
// decoded, through the one limited-range BT.709 matrix.
function fixedRgb(file, width, height) {
  const raw = execFileSync(ffmpeg, ['-v', 'error', '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 26 });
  const u = width * height;
  const v = u + (width / 2) * (height / 2);
  return (x, y) => {
    const c = Math.floor(y / 2) * (width / 2) + Math.floor(x / 2);
    return expectedRgb([raw[y * width + x], raw[u + c], raw[v + c]]);
  };
}

const worst = (a, b) => Math.max(...a.map((c, i) => Math.abs(c - b[i])));

test('colours as the stream says, on the page and in the worker, with WebGL and on a 2D canvas', async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'lumo-colour-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  for (const c of CASES) {
    c.file = `${c.name.toLowerCase().replace(/[^a-z0-9]+/g, '_')}.flv`;
    execFileSync(ffmpeg, ['-v', 'error', '-f', 'lavfi', '-i', `smptebars=size=${c.size}:rate=25`, '-t', '2',
      ...c.args, '-an', '-fflags', '+bitexact', path.join(dir, c.file)]);
  }
  const streams = await startServer({ dir });
  t.after(() => streams.close());
  const pages = await serveFolders({ '/dist/': process.env.LP_TEST_DIST || 'web/dist', '/': 'tests/e2e/pages' });
  t.after(() => pages.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());

  const rows = [];
  for (const c of CASES) {
    const [width, height] = c.size.split('x').map(Number);
    const file = path.join(dir, c.file);
    const reference = ffmpegRgb(file, width, c.untagged);
    const fixed = fixedRgb(file, width, height);
    const bars = barCentres(width, height);
    const before = Math.max(...bars.map(([x, y]) => worst(fixed(x, y), reference(x, y))));
    const row = { case: c.name, before };
    for (const p of PATHS) {
      await t.test(`${c.name}: ${p.name}`, async () => {
        const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
        const stream = `${streams.http}/live/${c.file}?loop=1`;
        await page.goto(`${pages.origin}/player.html?${p.query}&stream=${encodeURIComponent(stream)}`);
        await page.waitForFunction(() => window.pictures > 3, undefined, { timeout: 20000 });
        const shot = decode(await page.locator('#video1').screenshot());
        // The picture fills the canvas (scale mode 0): picture pixel x sits at x * shot width / width.
        const errors = bars.map(([x, y]) => {
          const shown = shot.at(Math.floor((x * shot.width) / width), Math.floor((y * shot.height) / height));
          return worst(shown, reference(x, y));
        });
        row[p.name] = Math.max(...errors);
        await page.close();
        assert.ok(row[p.name] <= 3, `${c.name}, ${p.name}: off by up to ${row[p.name]} of 255 from FFmpeg's RGB`);
      });
    }
    rows.push(row);
  }
  // The table the closing note quotes: the largest error per channel, of 255.
  console.log('colour error against FFmpeg (of 255): before = one BT.709 limited matrix for every picture');
  console.table(rows);
});
