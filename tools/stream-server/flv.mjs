// FLV files as tag lists, for the stream servers and the fixture scripts.

// Splits an FLV file into its header (with PreviousTagSize0) and its complete tags.
// Files joined one after another (two recordings, a relay that restarted its
// output) have a file header where a tag was due: it is kept as a tag of its
// own (type 0, `file`), and the later file's tags, whose timestamps begin
// again, are paced (`pace`) as following on from the file before.
export function parseFlv(bytes) {
  const headerSize = bytes.readUInt32BE(5) + 4;
  const tags = [];
  let paceShift = 0;
  let latest = 0;
  for (let pos = headerSize; pos + 11 <= bytes.length;) {
    if (bytes.toString('latin1', pos, pos + 3) === 'FLV' && bytes[pos + 3] === 1) {
      const end = pos + bytes.readUInt32BE(pos + 5) + 4;
      if (end > bytes.length) break;
      tags.push({ ts: latest, type: 0, file: true, bytes: bytes.subarray(pos, end) });
      paceShift = null;  // set by the next file's first tag
      pos = end;
      continue;
    }
    const size = bytes.readUIntBE(pos + 1, 3);
    const end = pos + 11 + size + 4;
    if (end > bytes.length) break;
    const ts = (bytes.readUIntBE(pos + 4, 3) | (bytes[pos + 7] << 24)) >>> 0;
    if (paceShift === null) paceShift = latest + 1 - ts;
    const tag = { ts, type: bytes[pos] & 0x1f, bytes: bytes.subarray(pos, end) };
    if (paceShift) tag.pace = ts + paceShift;
    latest = Math.max(latest, ts + paceShift);
    tags.push(tag);
    pos = end;
  }
  return { header: bytes.subarray(0, headerSize), tags };
}

// The tag's bytes with `offset` added to its timestamp (a copy when it changes).
export function retimed(tag, offset) {
  if (!offset) return tag.bytes;
  const copy = Buffer.from(tag.bytes);
  const ts = (tag.ts + offset) >>> 0;  // a timestamp moved below 0 wraps, as 32 bits do
  copy.writeUIntBE(ts & 0xffffff, 4, 3);
  copy[7] = (ts >>> 24) & 0xff;
  return copy;
}

// A script tag whose "duration" is 0, as a live source's metadata says: a
// looping file is live, not a file to be played on demand.
export function liveMetadata(tag) {
  const key = Buffer.from([0x00, 0x08, ...Buffer.from('duration'), 0x00]);  // the key, then a number's marker
  const at = tag.bytes.indexOf(key);
  if (tag.type !== 18 || at < 0 || at + key.length + 8 > tag.bytes.length) return tag;
  const bytes = Buffer.from(tag.bytes);
  bytes.fill(0, at + key.length, at + key.length + 8);
  return { ...tag, bytes };
}

// What an audio or video tag carries: a sequence header (the codec's
// configuration), a frame, or (video) an end of sequence.
export function tagKind(tag) {
  const body = tag.bytes.subarray(11);
  if (tag.type === 9) {
    const packetType = (body[0] & 0x80) ? body[0] & 0x0f : body[1];
    return packetType === 0 ? 'header' : packetType === 2 ? 'end' : 'frame';
  }
  return tag.type === 8 && body[0] >> 4 === 10 && body[1] === 0 ? 'header' : 'frame';
}
