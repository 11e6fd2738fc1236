// FLV files as tag lists, for the stream servers and the fixture scripts.

// Splits an FLV file into its header (with PreviousTagSize0) and its complete tags.
export function parseFlv(bytes) {
  const headerSize = bytes.readUInt32BE(5) + 4;
  const tags = [];
  for (let pos = headerSize; pos + 11 <= bytes.length;) {
    const size = bytes.readUIntBE(pos + 1, 3);
    const end = pos + 11 + size + 4;
    if (end > bytes.length) break;
    const ts = (bytes.readUIntBE(pos + 4, 3) | (bytes[pos + 7] << 24)) >>> 0;
    tags.push({ ts, type: bytes[pos] & 0x1f, bytes: bytes.subarray(pos, end) });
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
