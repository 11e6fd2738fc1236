// The two MP4 writers, the core's recorder and the player script's fragment
// writer, are separate code but must write the boxes they share with the same
// bytes. One table holds those bytes, labelled field by field; both writers'
// output for the same stream is held to it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { loadCore, root } from './core-module.mjs';
import { initSegment } from '../../web/src/feeds/mp4.js';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const ascii = (text) => Buffer.from(text, 'latin1').toString('hex');
const be32 = (v) => v.toString(16).padStart(8, '0');

// The fixture's stream: 320×240 H.264.
const WIDTH = 320;
const HEIGHT = 240;
const MATRIX = [0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000].map(be32).join('');

// [box path, first byte, end byte, label, bytes both writers write there].
// Offsets count from the box's own size field; version 0 boxes throughout.
const SHARED = [
  ['ftyp', 8, 12, 'major brand', ascii('isom')],
  ['ftyp', 12, 16, 'minor version', be32(512)],
  ['ftyp', 16, 20, 'first compatible brand', ascii('isom')],
  ['moov/mvhd', 8, 12, 'version 0, no flags', be32(0)],
  ['moov/mvhd', 20, 24, 'timescale: milliseconds', be32(1000)],
  ['moov/mvhd', 28, 44, 'rate 1.0, volume 1.0, reserved', `${be32(0x00010000)}0100${'00'.repeat(10)}`],
  ['moov/mvhd', 44, 80, 'unity matrix', MATRIX],
  ['moov/trak/tkhd', 8, 12, 'version 0; enabled, in the movie', be32(3)],
  ['moov/trak/tkhd', 32, 48, 'reserved, layer, group, volume 0, reserved', '00'.repeat(16)],
  ['moov/trak/tkhd', 48, 84, 'unity matrix', MATRIX],
  ['moov/trak/tkhd', 84, 92, 'width, height (16.16)', be32(WIDTH << 16) + be32(HEIGHT << 16)],
  ['moov/trak/mdia/mdhd', 8, 12, 'version 0, no flags', be32(0)],
  ['moov/trak/mdia/mdhd', 20, 24, 'timescale: milliseconds', be32(1000)],
  ['moov/trak/mdia/mdhd', 28, 32, 'language "und", pre-defined', '55c40000'],
  ['moov/trak/mdia/hdlr', 0, 45, 'handler box: vide, "VideoHandler"',
    `0000002d${ascii('hdlr')}${be32(0)}${be32(0)}${ascii('vide')}${'00'.repeat(12)}${ascii('VideoHandler')}00`],
  ['moov/trak/mdia/minf/vmhd', 0, 20, 'video media header: flags 1, copy mode',
    `00000014${ascii('vmhd')}00000001${'00'.repeat(8)}`],
  ['moov/trak/mdia/minf/dinf', 0, 36, 'data reference: one self-contained url',
    `00000024${ascii('dinf')}0000001c${ascii('dref')}${be32(0)}${be32(1)}0000000c${ascii('url ')}00000001`],
  ['moov/trak/mdia/minf/stbl/stsd', 8, 16, 'version 0, one entry', be32(0) + be32(1)],
  ['moov/trak/mdia/minf/stbl/stsd', 20, 24, 'sample entry type', ascii('avc1')],
  ['moov/trak/mdia/minf/stbl/stsd', 24, 102,  // the avc1 entry's own fields
    'reserved, data reference 1, pre-defined, size, 72 dpi, one frame, no name, depth 24, pre-defined -1',
    `${'00'.repeat(6)}0001${'00'.repeat(16)}${be32(((WIDTH << 16) | HEIGHT) >>> 0)}` +
    `${be32(0x00480000)}${be32(0x00480000)}${be32(0)}0001${'00'.repeat(32)}0018ffff`],
  ['moov/trak/mdia/minf/stbl/stsd', 106, 110, 'configuration box type', ascii('avcC')],
];

// Each writer's own brands after the first, kept on purpose: both write
// movies that need tfdt and signed composition offsets (iso6); the recorder's
// file also names its AVC sample entries.
const OWN_BRANDS = { recorder: 'iso6avc1mp41', fragments: 'iso6mp41' };

function boxes(bytes, from, to) {
  const out = [];
  for (let at = from; at + 8 <= to;) {
    const size = bytes.readUInt32BE(at);
    if (size < 8 || at + size > to) break;
    out.push({ type: bytes.toString('latin1', at + 4, at + 8), at, size });
    at += size;
  }
  return out;
}

const isVideoTrack = (trak) => find(trak, 'trak/mdia/hdlr').toString('latin1', 16, 20) === 'vide';

// The box at a path; where there are several tracks, the video one.
function find(file, boxPath) {
  let scope = { at: 0, size: file.length, header: 0 };
  for (const type of boxPath.split('/')) {
    let found = boxes(file, scope.at + scope.header, scope.at + scope.size).filter((b) => b.type === type);
    if (type === 'trak' && found.length > 1) {
      found = found.filter((t) => isVideoTrack(file.subarray(t.at, t.at + t.size)));
    }
    assert.ok(found.length, `${boxPath}: no ${type}`);
    scope = { ...found[0], header: 8 };
  }
  return file.subarray(scope.at, scope.at + scope.size);
}

// A recording of h264_aac.flv made by the core.
async function recorderFile() {
  let next = 1;
  const pieces = [];
  let core;
  const host = new Proxy({}, {
    get: (_, name) => (...args) => {
      if (name === 'host_audio_sample_rate') return 48000;
      if (name === 'host_record_write') pieces.push(Buffer.from(core.HEAPU8.subarray(args[1], args[1] + args[2])));
      if (name.endsWith('_create') || name.endsWith('_open') || name === 'host_timer_start') return next++;
      return 0;
    },
  });
  ({ core } = await loadCore(host));
  const text = (value) => {
    const size = core.lengthBytesUTF8(value) + 1;
    const at = core._malloc(size);
    core.stringToUTF8(value, at, size);
    return at;
  };
  core._lp_init(0, 0);
  const player = core._lp_create();
  core._lp_start(player, text('ws://127.0.0.1/live'), 0);
  const stream = readFileSync(path.join(root, 'build/fixtures/h264_aac.flv'));
  const chunk = core._malloc(4096);
  const feed = (from, to) => {
    for (let at = from; at < to; at += 4096) {
      const piece = stream.subarray(at, Math.min(to, at + 4096));
      core.HEAPU8.set(piece, chunk);
      core._lp_on_data(player, 2, chunk, piece.length);
    }
  };
  feed(0, 8192);  // the configuration records are known before the recording starts
  assert.equal(core._lp_start_record(player, text('golden.mp4')), 0);
  feed(8192, stream.length);
  assert.equal(core._lp_stop_record(player), 0);
  return Buffer.concat(pieces);
}

// The avcC record of the recording, handed to the fragment writer as the MSE feed would get it.
function recordOf(file) {
  const stsd = find(file, 'moov/trak/mdia/minf/stbl/stsd');
  return stsd.subarray(110, stsd.readUInt32BE(102) + 102);
}

test('the recorder and the fragment writer write the shared boxes with the same bytes', async () => {
  const recorder = await recorderFile();
  const record = recordOf(recorder);
  const [, p, c, l] = record;
  const codec = `avc1.${[p, c, l].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
  const fragments = Buffer.from(initSegment({ codec, width: WIDTH, height: HEIGHT, record }));

  for (const [writer, file] of [['recorder', recorder], ['fragments', fragments]]) {
    for (const [boxPath, from, to, label, golden] of SHARED) {
      if (golden === null) continue;
      assert.equal(hex(find(file, boxPath).subarray(from, to)), golden, `${writer}: ${boxPath} ${label}`);
    }
    const ftyp = find(file, 'ftyp');
    assert.equal(ftyp.toString('latin1', 20), OWN_BRANDS[writer], `${writer}: its own compatible brands`);
    assert.deepEqual(recordOf(file), record, `${writer}: the configuration record as the stream carried it`);
  }
});
