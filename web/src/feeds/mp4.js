// Fragmented MP4 (ISO/IEC 14496-12) for one video track, as a media element's
// source buffer takes it: an initialization segment whose sample entry carries
// the stream's configuration record (avcC or hvcC, ISO/IEC 14496-15), then one
// movie fragment per coded picture. Times are in milliseconds.
const TIMESCALE = 1000;
const TRACK_ID = 1;
const MATRIX = [0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000];

function u8(...values) { return Uint8Array.from(values); }
function u16(v) { return u8((v >>> 8) & 255, v & 255); }
function u32(v) { return u8((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255); }
function u64(v) { return concat([u32(Math.floor(v / 0x100000000)), u32(v >>> 0)]); }
function ascii(text) { return Uint8Array.from(text, (c) => c.charCodeAt(0)); }
function zeros(n) { return new Uint8Array(n); }

export function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function box(type, ...payload) {
  const body = concat(payload);
  return concat([u32(8 + body.length), ascii(type), body]);
}

function fullBox(type, version, flags, ...payload) {
  return box(type, u8(version, (flags >>> 16) & 255, (flags >>> 8) & 255, flags & 255), ...payload);
}

const matrix = () => concat(MATRIX.map(u32));

function sampleEntry({ codec, width, height, record }) {
  const hevc = codec.startsWith('hvc1') || codec.startsWith('hev1');
  return box(hevc ? 'hvc1' : 'avc1',
    zeros(6), u16(1),                  // reserved, data reference index
    zeros(16),                         // pre-defined and reserved
    u16(width), u16(height),
    u32(0x00480000), u32(0x00480000),  // 72 dpi
    zeros(4), u16(1),                  // reserved, one frame per sample
    zeros(32),                         // compressor name
    u16(0x18), u16(0xffff),            // depth, pre-defined
    box(hevc ? 'hvcC' : 'avcC', record));
}

export function initSegment({ codec, width, height, record }) {
  const mvhd = fullBox('mvhd', 0, 0, zeros(8), u32(TIMESCALE), u32(0), u32(0x00010000), u16(0x0100),
    zeros(10), matrix(), zeros(24), u32(TRACK_ID + 1));
  const tkhd = fullBox('tkhd', 0, 3, zeros(8), u32(TRACK_ID), zeros(4), u32(0), zeros(8), u16(0), u16(0),
    u16(0), zeros(2), matrix(), u32(width << 16), u32(height << 16));
  const mdhd = fullBox('mdhd', 0, 0, zeros(8), u32(TIMESCALE), u32(0), u16(0x55c4), u16(0));
  const hdlr = fullBox('hdlr', 0, 0, u32(0), ascii('vide'), zeros(12), ascii('VideoHandler'), u8(0));
  const dinf = box('dinf', fullBox('dref', 0, 0, u32(1), fullBox('url ', 0, 1)));
  const stbl = box('stbl',
    fullBox('stsd', 0, 0, u32(1), sampleEntry({ codec, width, height, record })),
    fullBox('stts', 0, 0, u32(0)), fullBox('stsc', 0, 0, u32(0)),
    fullBox('stsz', 0, 0, u32(0), u32(0)), fullBox('stco', 0, 0, u32(0)));
  const minf = box('minf', fullBox('vmhd', 0, 1, zeros(8)), dinf, stbl);
  const trak = box('trak', tkhd, box('mdia', mdhd, hdlr, minf));
  const mvex = box('mvex', fullBox('trex', 0, 0, u32(TRACK_ID), u32(1), u32(0), u32(0), u32(0)));
  return concat([box('ftyp', ascii('isom'), u32(512), ascii('isomiso6mp41')), box('moov', mvhd, trak, mvex)]);
}

// One movie fragment holding one picture.
export function mediaSegment({ sequence, dts, pts, duration, key, data }) {
  const flags = key ? 0x02000000 : 0x01010000;  // sync / depends on others, non-sync
  const trunFlags = 0x000001 | 0x000100 | 0x000200 | 0x000400 | 0x000800;
  const fragment = (offset) => box('moof',
    fullBox('mfhd', 0, 0, u32(sequence)),
    box('traf',
      fullBox('tfhd', 0, 0x020000, u32(TRACK_ID)),          // base offset: the moof
      fullBox('tfdt', 1, 0, u64(dts)),
      fullBox('trun', 1, trunFlags, u32(1), u32(offset), u32(duration), u32(data.length), u32(flags),
        u32((pts - dts) | 0))));
  const size = fragment(0).length;
  return concat([fragment(size + 8), box('mdat', data)]);
}
