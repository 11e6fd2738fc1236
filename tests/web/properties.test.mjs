// Property tests of the script-side readers of outside bytes: the AMF0
// metadata reader and the chat page's message handling. Any input either reads
// or is refused the way their callers expect; nothing else escapes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import fc from 'fast-check';
import { isOnDemand, readScriptData } from '../../web/src/io/metadata.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const RUNS = Number(process.env.LP_PROPERTY_RUNS || 20000);

// ---- AMF0 -------------------------------------------------------------------

// AMF0 values as the reader gives them back: numbers, booleans, strings, null,
// objects (type 3 or ECMA array 8) and strict arrays.
const amfValue = fc.letrec((tie) => ({
  value: fc.oneof({ depthSize: 'small', maxDepth: 4 },
    fc.double({ noNaN: true }), fc.boolean(), fc.string({ maxLength: 40 }), fc.constant(null),
    fc.dictionary(fc.oneof(fc.string({ maxLength: 12 }), fc.constant('__proto__'), fc.constant('duration')),
      tie('value'), { maxKeys: 5 }),
    fc.array(tie('value'), { maxLength: 5 })),
}));

function encode(value) {
  const out = [];
  const u16 = (n) => out.push(n >> 8, n & 255);
  const u32 = (n) => out.push(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
  const text = (s) => { const b = Buffer.from(s); u16(b.length); out.push(...b); };
  const walk = (v) => {
    if (v === null) out.push(5);
    else if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); out.push(0, ...b); }
    else if (typeof v === 'boolean') out.push(1, v ? 1 : 0);
    else if (typeof v === 'string') { out.push(2); text(v); }
    else if (Array.isArray(v)) { out.push(10); u32(v.length); v.forEach(walk); }
    else {
      out.push(3);
      for (const key of Object.keys(v)) { text(key); walk(v[key]); }
      out.push(0, 0, 9);
    }
  };
  walk(value);
  return out;
}

// What a value reads back as (an object key the reader keeps as its own property).
const plain = (v) => JSON.parse(JSON.stringify(v, (k, x) => (Object.is(x, -0) ? 0 : x)));

test('any AMF0 metadata the encoder writes reads back as it was', () => {
  fc.assert(fc.property(fc.string({ maxLength: 20 }), amfValue.value, (name, data) => {
    const bytes = Uint8Array.from([...encode(name), ...encode(data)]);
    const read = readScriptData(bytes);
    assert.equal(read.name, name);
    assert.deepEqual(plain(read.data), plain(data));
  }), { numRuns: RUNS / 4 });
});

test('any bytes: the reader answers or refuses with a RangeError, never anything else', () => {
  const check = (bytes) => {
    try {
      const read = readScriptData(bytes);
      assert.equal(typeof isOnDemand(read), 'boolean');
    } catch (error) {
      assert.ok(error instanceof RangeError, `${error.name}: ${error.message}`);
    }
  };
  fc.assert(fc.property(fc.uint8Array({ maxLength: 300 }), check), { numRuns: RUNS });
  // Mostly well-formed: a real encoding with bytes changed or cut.
  fc.assert(fc.property(amfValue.value, fc.nat(), fc.integer({ min: 0, max: 255 }), fc.nat(), (data, at, byte, cut) => {
    const bytes = Uint8Array.from([...encode('onMetaData'), ...encode(data)]);
    bytes[at % bytes.length] = byte;
    check(bytes.subarray(0, bytes.length - (cut % 4)));
  }), { numRuns: RUNS });
});

test('a key named __proto__ is metadata like any other key', () => {
  const data = JSON.parse('{"__proto__": {"duration": 5}}');  // an own key, as a stream may send it
  const read = readScriptData(Uint8Array.from([...encode('onMetaData'), ...encode(data)]));
  assert.equal(isOnDemand(read), false, 'no duration is inherited through the key');
  assert.deepEqual(Object.keys(read.data), ['__proto__']);
});

// ---- chat -----------------------------------------------------------------------

// The chat page's script in a small stand-in for its page: the lines it shows
// are collected, its socket is a stub.
function chatPage() {
  const lines = [];
  const element = () => ({ appendChild: (child) => lines.push(child.textContent), scrollTop: 0, scrollHeight: 0 });
  const context = vm.createContext({
    console: { log() {}, error() {} },
    document: { createElement: () => ({ textContent: '' }), getElementById: element },
    WebSocket: class { send() {} },
    location: { protocol: 'http:', host: '127.0.0.1' },
    player: null,
    Math,
    JSON,
  });
  const source = readFileSync(path.join(root, 'web/pages/chat.js'), 'utf8').replaceAll('{{demoServer}}', '127.0.0.1');
  vm.runInContext(source, context);
  return { lines, receive: (data) => context.onChatMessage({ data }) };
}

test('the chat page takes any message a server sends without throwing', () => {
  const page = chatPage();
  const message = fc.record({
    type: fc.oneof(fc.constantFrom('chat', 'join', 'leave', 'ping'), fc.jsonValue()),
    payload: fc.jsonValue(),
    header: fc.jsonValue(),
    from: fc.jsonValue(),
  }, { requiredKeys: [] });
  fc.assert(fc.property(fc.oneof(fc.string(), fc.json(), message.map((m) => JSON.stringify(m))), (data) => {
    const shown = page.lines.length;
    page.receive(data);
    let parsed = null;
    try { parsed = JSON.parse(data); } catch { /* not JSON: nothing shown */ }
    const kind = parsed && typeof parsed === 'object' ? parsed.type : undefined;
    assert.equal(page.lines.length - shown, ['chat', 'join', 'leave'].includes(kind) ? 1 : 0);
  }), { numRuns: RUNS });
});
