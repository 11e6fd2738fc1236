// Reads the AMF0 metadata of an FLV script tag ("onMetaData" and its values),
// enough to tell live streams from on-demand ones.
export function readScriptData(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let pos = 0;
  const need = (n) => {
    if (pos + n > bytes.length) throw new RangeError('short script data');
  };
  const string = (length) => {
    need(length);
    const text = new TextDecoder().decode(bytes.subarray(pos, pos + length));
    pos += length;
    return text;
  };
  const value = (depth = 0) => {
    if (depth > 16) throw new RangeError('script data nested too deep');
    need(1);
    const type = bytes[pos++];
    switch (type) {
      case 0: need(8); pos += 8; return view.getFloat64(pos - 8);
      case 1: need(1); return bytes[pos++] !== 0;
      case 2: need(2); pos += 2; return string(view.getUint16(pos - 2));
      case 3: return object(depth);
      case 5: case 6: return null;
      case 8: need(4); pos += 4; return object(depth);
      case 10: {
        need(4);
        const count = view.getUint32(pos);
        pos += 4;
        const out = [];
        for (let i = 0; i < count; i++) out.push(value(depth + 1));
        return out;
      }
      case 11: need(10); pos += 10; return view.getFloat64(pos - 10);
      case 12: need(4); pos += 4; return string(view.getUint32(pos - 4));
      default: throw new RangeError(`AMF0 type ${type}`);
    }
  };
  function object(depth) {
    const out = {};
    for (;;) {
      need(2);
      const length = view.getUint16(pos);
      pos += 2;
      if (length === 0 && bytes[pos] === 9) {
        pos += 1;
        return out;
      }
      const key = string(length);
      // Defined, not assigned: a key named __proto__ is data, not the object's prototype.
      Object.defineProperty(out, key, { value: value(depth + 1), enumerable: true, writable: true, configurable: true });
    }
  }
  const name = value();
  let data = {};
  try {
    data = value();
  } catch {
    // a truncated or unusual body still names the tag
  }
  return { name, data };
}

// On-demand rule: a stream whose metadata gives a positive duration is a file
// played on demand; live sources send no duration or 0.
export function isOnDemand(metadata) {
  const duration = metadata && metadata.data && metadata.data.duration;
  return typeof duration === 'number' && duration > 0;
}
