// Writes each fuzz target's seed corpus into build/fuzz/corpus/<target>/ from
// the generated test streams, plus the regression inputs kept in
// tests/fuzz/regressions/<target>/ (inputs that once found a fault).
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseFlv, tagKind } from '../../tools/stream-server/flv.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = path.join(root, 'build/fixtures');
const out = path.join(root, 'build/fuzz/corpus');
const STREAMS = ['h264_aac.flv', 'hevc_aac.flv', 'h264_bframes.flv', 'h264_alaw.flv', 'h264_mulaw.flv',
  'aac_only.flv', 'h264_mp3.flv', 'hevc_main10.flv', 'size_change.flv', 'quads_hevc_legacy.flv'];
const PREFIX = 12 * 1024;  // stream seeds are cut to this length: many runs a second

const corpus = {};
const seed = (target, name, bytes) => { (corpus[target] ||= []).push([name, Buffer.from(bytes)]); };
const stream = (name) => readFileSync(path.join(fixtures, name));

for (const name of STREAMS) {
  const flv = stream(name);
  const prefix = flv.subarray(0, PREFIX);
  // intake: [host answers] [chunking] then the stream
  for (const [answers, label] of [[0x00, 'page'], [0x05, 'mse'], [0x0e, 'webcodecs'], [0x80, 'nobuffer']]) {
    seed('intake', `${name}-${label}`, Buffer.concat([Buffer.from([answers, 0x08]), prefix]));
  }
  seed('flv_encrypt', name, prefix);
  for (const tag of parseFlv(flv).tags) {
    const body = tag.bytes.subarray(11, tag.bytes.length - 4);
    if (tagKind(tag) !== 'header') continue;  // records: the video records and the AudioSpecificConfigs
    if (tag.type === 9) seed('records', `${name}-video`, body.subarray(5));
    else seed('records', `${name}-asc`, body.subarray(2));
  }
}
// A stream encrypted with the fuzz target's key (flv-encrypt's output) under its answers byte.
const encrypted = path.join(root, 'build/fuzz/h264_aac.enc.flv');
if (existsSync(encrypted)) {
  seed('intake', 'h264_aac-encrypted', Buffer.concat([Buffer.from([0x20, 0x08]), readFileSync(encrypted).subarray(0, PREFIX)]));
}
// mp4_writer: [creation time u32] [first track] then ops [op, dts step, composition, size u16]
seed('mp4_writer', 'video', [0, 0, 0, 1, 0, ...Array.from({ length: 30 }, (_, i) => [i % 5 ? 0 : 0x80, 40, 0, 0, 200]).flat()]);
seed('mp4_writer', 'av', [0, 0, 0, 1, 0, 0xf8, 2, ...Array.from({ length: 30 }, (_, i) => [0x80 | (i & 1), 23, 0, 1, 0]).flat()]);
seed('mp4_writer', 'back', [0, 0, 0, 1, 1, 0x80, 100, 0, 0, 10, 0, 0xb0, 0, 0, 10, 0x40, 0x7f, 0, 0, 10]);
// http: request heads and paths
const head = (target, host = '127.0.0.1:8080', method = 'GET') => `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\n\r\n`;
for (const [name, text] of Object.entries({
  index: head('/'), page: head('/index.html?x=1#y'), escaped: head('/%2e%2e/%2e%2e/etc/passwd'),
  absolute: head('http://127.0.0.1:8080/images/play.png'), other_host: head('/', 'example.org'),
  head_method: head('/notes', 'localhost:8080', 'HEAD'), post: head('/', '127.0.0.1:8080', 'POST'),
  bad_utf8: head('/%C3%28%FF'), path_only: '/dir/../index.html',
})) seed('http', name, text);

rmSync(out, { recursive: true, force: true });
for (const [target, seeds] of Object.entries(corpus)) {
  const folder = path.join(out, target);
  mkdirSync(folder, { recursive: true });
  for (const [name, bytes] of seeds) writeFileSync(path.join(folder, name), bytes);
}
for (const target of Object.keys(corpus)) {
  const kept = path.join(root, 'tests/fuzz/regressions', target);
  if (existsSync(kept)) cpSync(kept, path.join(out, target), { recursive: true });
}
console.log(Object.entries(corpus).map(([t, s]) => `${t} ${s.length}`).join(', '));
