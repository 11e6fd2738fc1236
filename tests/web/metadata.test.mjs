// The player script's reading of FLV script data, and its on-demand rule.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isOnDemand, readScriptData } from '../../web/src/io/metadata.js';
import { parseFlv } from '../../tools/stream-server/flv.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function firstScriptTag(file) {
  const [first] = parseFlv(readFileSync(path.join(root, 'build/fixtures', file))).tags;
  assert.equal(first.type, 18, 'the fixture starts with its metadata');
  return new Uint8Array(first.bytes.subarray(11, first.bytes.length - 4));
}

function amf(name, object) {
  const parts = [];
  const str = (s) => { const b = Buffer.from(s); const l = Buffer.alloc(2); l.writeUInt16BE(b.length); return [l, b]; };
  parts.push(Buffer.from([2]), ...str(name), Buffer.from([8, 0, 0, 0, Object.keys(object).length]));
  for (const [key, value] of Object.entries(object)) {
    parts.push(...str(key));
    if (typeof value === 'number') { const n = Buffer.alloc(9); n[0] = 0; n.writeDoubleBE(value, 1); parts.push(n); }
    else if (typeof value === 'boolean') parts.push(Buffer.from([1, value ? 1 : 0]));
    else parts.push(Buffer.from([2]), ...str(value));
  }
  parts.push(Buffer.from([0, 0, 9]));
  return new Uint8Array(Buffer.concat(parts));
}

test('reads the metadata FFmpeg writes', () => {
  const meta = readScriptData(firstScriptTag('h264_aac.flv'));
  assert.equal(meta.name, 'onMetaData');
  assert.equal(meta.data.width, 320);
  assert.equal(meta.data.height, 240);
  assert.equal(meta.data.audiosamplerate, 44100);
});

test('a positive duration marks an on-demand stream', () => {
  const cases = [
    [{ duration: 12.5, width: 640 }, true],
    [{ duration: 0, width: 640 }, false],
    [{ width: 640 }, false],
    [{ duration: 'long' }, false],
    [{ duration: -1 }, false],
  ];
  for (const [object, expected] of cases) {
    assert.equal(isOnDemand(readScriptData(amf('onMetaData', object))), expected, JSON.stringify(object));
  }
});

test('damaged script data is refused or read as far as it goes, never thrown past the caller', () => {
  const good = amf('onMetaData', { duration: 3, encoder: 'x' });
  for (let cut = 0; cut < good.length; cut++) {
    try {
      const meta = readScriptData(good.subarray(0, cut));
      assert.equal(typeof meta, 'object');
    } catch (error) {
      assert.ok(error instanceof RangeError, String(error));
    }
  }
  assert.throws(() => readScriptData(new Uint8Array([0x55, 1, 2])), RangeError);
});
