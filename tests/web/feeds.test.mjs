// The size announcements of the web view's decoders.
import test from 'node:test';
import assert from 'node:assert/strict';
import { announceSize } from '../../web/src/feeds/feeds.js';

test('videoInfo goes out for each new real size, never for an empty one', () => {
  const events = [];
  const feed = { codecName: 'h264', host: { sized: (...args) => events.push(['videoInfo', ...args]) } };
  for (const [width, height] of [[0, 0], [640, 360], [640, 360], [640, 0], [1280, 720]]) {
    announceSize(feed, width, height);
  }
  assert.deepEqual(events, [['videoInfo', 640, 360, 'h264'], ['videoInfo', 1280, 720, 'h264']]);
});
