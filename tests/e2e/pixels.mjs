// Reading pictures back in the browser tests: screenshots decoded to RGB, and
// the colours the colour-quadrant fixtures are expected to show.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { inflateSync } from 'node:zlib';
import { BAND, QUADRANTS } from '../fixtures/colour-quads.mjs';

// The RGB the shader makes of (Y, U, V): limited-range BT.709.
export function expectedRgb([y, u, v]) {
  const Y = y / 255 - 0.0625;
  const U = u / 255 - 0.5;
  const V = v / 255 - 0.5;
  const clamp = (x) => Math.round(255 * Math.min(1, Math.max(0, x)));
  return [clamp(1.164 * Y + 1.793 * V), clamp(1.164 * Y - 0.213 * U - 0.533 * V), clamp(1.164 * Y + 2.112 * U)];
}

export function decode(png) {
  const [width, height] = execFileSync('identify', ['-format', '%w %h', 'png:-'], { input: png, encoding: 'utf8' })
    .split(' ').map(Number);
  const rgb = execFileSync('convert', ['png:-', '-depth', '8', 'rgb:-'], { input: png, maxBuffer: 1 << 26 });
  return { width, height, at: (x, y) => [...rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

// The first pixel of an 8-bit PNG (a screenshot clipped to one pixel), read
// without a decoder program: whatever the first row's filter, it leaves the
// first pixel as it is.
export function firstPixel(png) {
  const data = [];
  for (let at = 8; at + 8 <= png.length; at += 12 + png.readUInt32BE(at)) {
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') data.push(png.subarray(at + 8, at + 8 + png.readUInt32BE(at)));
  }
  return [...inflateSync(Buffer.concat(data)).subarray(1, 4)];
}

export function near(actual, expected, tolerance = 8) {
  return actual.every((c, i) => Math.abs(c - expected[i]) <= tolerance);
}

export const BLACK = [0, 0, 0];
export const GREY = expectedRgb(QUADRANTS[0].yuv);
export const RED = expectedRgb(QUADRANTS[1].yuv);
export const GREEN = expectedRgb(QUADRANTS[2].yuv);
export const BLUE = expectedRgb(QUADRANTS[3].yuv);
export const YELLOW = expectedRgb(BAND.yuv);

export function assertColour(image, x, y, expected, what) {
  const actual = image.at(x, y);
  assert.ok(near(actual, expected), `${what} at ${x},${y}: got ${actual}, expected ${expected}`);
}

// Each of `points` ([x, y, colour, where]) shows its colour; `what` says which picture.
export function assertColours(image, points, what = '') {
  for (const [x, y, colour, where] of points) assertColour(image, x, y, colour, what ? `${what}: ${where}` : where);
}
