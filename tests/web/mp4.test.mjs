// The fragmented MP4 that the MSE feed appends: FFmpeg reads it back as the
// same pictures, with the same times and key marks, as the FLV stream they
// came from.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { concat, initSegment, mediaSegment } from '../../web/src/feeds/mp4.js';
import { parseFlv } from '../../tools/stream-server/flv.mjs';
import { ffmpegBin } from '../fixtures/ffmpeg.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The AVC record and the length-prefixed pictures of an FLV file, as the core hands them over.
function avcStream(file) {
  const flv = parseFlv(readFileSync(path.join(root, 'build/fixtures', file)));
  let record = null;
  const pictures = [];
  for (const tag of flv.tags.filter((t) => t.type === 9)) {
    const body = tag.bytes.subarray(11, tag.bytes.length - 4);
    if (body[1] === 0) record = body.subarray(5);
    if (body[1] !== 1) continue;
    const cts = ((body[2] << 16) | (body[3] << 8) | body[4]) << 8 >> 8;
    pictures.push({ dts: tag.ts, pts: tag.ts + cts, key: body[0] >> 4 === 1, data: body.subarray(5) });
  }
  return { record, pictures };
}

const probe = (file, entries) => JSON.parse(execFileSync(path.join(ffmpegBin, 'ffprobe'),
  ['-v', 'error', '-select_streams', 'v', ...entries, '-of', 'json', file], { encoding: 'utf8' }));
const pictureHashes = (file) => execFileSync(path.join(ffmpegBin, 'ffmpeg'),
  ['-v', 'error', '-i', file, '-map', '0:v', '-f', 'framemd5', '-'], { encoding: 'utf8' })
  .split('\n').filter((l) => l && !l.startsWith('#')).map((l) => l.split(',').pop().trim());

for (const fixture of ['h264_aac.flv', 'h264_bframes.flv']) {
  test(`${fixture}: FFmpeg reads the fragments back as the stream's pictures`, () => {
    const { record, pictures } = avcStream(fixture);
    const [, p, c, l] = record;
    const codec = `avc1.${[p, c, l].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
    const parts = [initSegment({ codec, width: 320, height: 240, record })];
    pictures.forEach((picture, i) => {
      const next = pictures[i + 1];
      parts.push(mediaSegment({ sequence: i + 1, ...picture, duration: next ? next.dts - picture.dts : 40 }));
    });
    const out = path.join(mkdtempSync(path.join(os.tmpdir(), 'lumo-mp4-')), 'feed.mp4');
    writeFileSync(out, concat(parts));

    const stream = probe(out, ['-show_entries', 'stream=codec_name,width,height']).streams[0];
    assert.deepEqual(stream, { codec_name: 'h264', width: 320, height: 240 });
    const packets = probe(out, ['-show_entries', 'packet=pts,dts,flags']).packets;
    assert.equal(packets.length, pictures.length);
    packets.forEach((packet, i) => {
      assert.equal(packet.dts, pictures[i].dts, `dts of ${i}`);
      assert.equal(packet.pts, pictures[i].pts, `pts of ${i}`);
      assert.equal(packet.flags.startsWith('K'), pictures[i].key, `key mark of ${i}`);
    });
    assert.deepEqual(pictureHashes(out), pictureHashes(path.join(root, 'build/fixtures', fixture)));
  });
}
