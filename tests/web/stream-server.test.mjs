// The loopback stream server's looping source behaves like a live encoder:
// each track's timestamps go on across the loop without a gap or an overlap,
// and both tracks keep pace with the clock.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { parseFlv } from '../../tools/stream-server/flv.mjs';
import { startServer } from '../../tools/stream-server/server.mjs';

// The bytes of a stream received during `ms`.
function receive(url, ms) {
  return new Promise((resolve, reject) => {
    const parts = [];
    const request = http.get(url, (response) => {
      response.on('data', (d) => parts.push(d));
      setTimeout(() => { request.destroy(); resolve(Buffer.concat(parts)); }, ms);
    });
    request.on('error', (error) => { if (!parts.length) reject(error); });
  });
}

const isHeader = (tag) => tag.bytes[12] === 0 && (tag.type === 9 || tag.bytes[11] >> 4 === 10);
const isFrame = (tag) => !isHeader(tag) && !(tag.type === 9 && tag.bytes[12] === 2);  // nor an end of sequence

test('a looping stream continues both tracks seamlessly, at the pace of the clock', async (t) => {
  const server = await startServer({});
  t.after(() => server.close());
  const seconds = 5;  // the fixture lasts 2 s: two loops and a half
  const flv = parseFlv(await receive(`${server.http}/live/h264_aac.flv?loop=1`, seconds * 1000));
  for (const [type, step] of [[9, [40, 40]], [8, [23, 24]]]) {
    const frames = flv.tags.filter((tag) => tag.type === type && isFrame(tag));
    const steps = frames.slice(1).map((tag, i) => tag.ts - frames[i].ts);
    assert.ok(steps.every((s) => s >= step[0] && s <= step[1]), `track ${type} steps ${[...new Set(steps)]}`);
    const reach = frames[frames.length - 1].ts;
    assert.ok(Math.abs(reach - seconds * 1000) < 300, `track ${type} reaches ${reach} ms after ${seconds} s`);
    // Each loop begins with the track's sequence header again.
    assert.ok(flv.tags.filter((tag) => tag.type === type && isHeader(tag)).length >= 3);
  }
  const metadata = flv.tags.filter((tag) => tag.type === 18);
  assert.equal(metadata.length, 1, 'the metadata once');
  const { isOnDemand, readScriptData } = await import('../../web/src/io/metadata.js');
  assert.equal(isOnDemand(readScriptData(new Uint8Array(metadata[0].bytes.subarray(11, metadata[0].bytes.length - 4)))),
    false, 'a live source: no duration');
});

test('faults: a publisher restart starts the timestamps again behind new headers; a track falls silent', async (t) => {
  const server = await startServer({});
  t.after(() => server.close());
  const now = Date.now();
  const faults = `reset@${now + 1500},audiogap@${now + 500}+600`;
  const flv = parseFlv(await receive(`${server.http}/live/h264_aac.flv?loop=1&faults=${faults}`, 2500));
  const video = flv.tags.filter((tag) => tag.type === 9 && isFrame(tag)).map((tag) => tag.ts);
  const back = video.findIndex((ts, i) => i > 0 && ts < video[i - 1]);
  assert.ok(back > 0, `video timestamps ${video.join(' ')}`);
  assert.ok(video[back - 1] >= 1300 && video[back] <= 100, `from ${video[back - 1]} back to ${video[back]}`);
  assert.ok(flv.tags.filter((tag) => tag.type === 9 && isHeader(tag)).length >= 2, 'the headers again');
  const audio = flv.tags.filter((tag) => tag.type === 8 && isFrame(tag)).map((tag) => tag.ts);
  const gaps = audio.slice(1).map((ts, i) => ts - audio[i]).filter((step) => step > 100);
  assert.equal(gaps.length, 1, `audio steps over 100 ms: ${gaps}`);
  assert.ok(gaps[0] >= 550 && gaps[0] <= 700, `the audio gap lasts ${gaps[0]} ms`);
});
