// The WebAssembly FFmpeg build (with our simd128 kernels) decodes every H.264
// and H.265 fixture to exactly the pictures of FFmpeg's C code: the same
// decoding loop (bench/decode/decode_bench.c) built natively, assembly off,
// and with Emscripten prints each picture's MD5 and both lists must match.
// The threaded build does the same with two frame threads.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { ffmpegBin, ffmpegPrefix } from '../fixtures/ffmpeg.mjs';
import { root } from './core-module.mjs';

const out = path.join(root, 'build/tests/decode-exact');
const run = (program, args, options = {}) => execFileSync(program, args, { encoding: 'utf8', maxBuffer: 1 << 26, ...options });

function buildHarnesses() {
  mkdirSync(out, { recursive: true });
  const source = path.join(root, 'bench/decode/decode_bench.c');
  const native = ffmpegPrefix('native');
  const wasm = ffmpegPrefix('wasm');
  const libs = run('pkg-config', ['--static', '--libs', 'libavcodec', 'libswresample', 'libavutil'],
    { env: { ...process.env, PKG_CONFIG_PATH: path.join(native, 'lib/pkgconfig') } }).trim().split(/\s+/);
  run('cc', ['-O2', `-I${native}/include`, source, '-o', path.join(out, 'decode_native'), ...libs]);
  const emcc = (prefix, output, extra) => run('emcc', ['-O2', `-I${prefix}/include`, source, '-o', path.join(out, output),
    `-L${prefix}/lib`, '-lavcodec', '-lswresample', '-lavutil', '-sNODERAWFS=1', '-sALLOW_MEMORY_GROWTH=1',
    '-sINITIAL_MEMORY=64MB', '-sENVIRONMENT=node', ...extra],
  { env: { ...process.env, EMSDK_PYTHON: '/usr/bin/python3', NODE_PATH: '/usr/share/nodejs' } });
  emcc(wasm, 'decode_wasm.js', []);
  emcc(ffmpegPrefix('wasm-threads'), 'decode_wasm_threads.js', ['-pthread', '-sPTHREAD_POOL_SIZE=2', '-sEXIT_RUNTIME=1']);
}

// The fixture's video as an Annex B elementary stream, or null for other codecs.
function elementaryStream(fixture) {
  const file = path.join(root, 'build/fixtures', fixture);
  const codec = run(path.join(ffmpegBin, 'ffprobe'), ['-v', 'error', '-select_streams', 'v:0',
    '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', file]).trim();
  if (codec !== 'h264' && codec !== 'hevc') return null;
  const stream = path.join(out, `${fixture}.${codec}`);
  run(path.join(ffmpegBin, 'ffmpeg'), ['-v', 'error', '-y', '-i', file, '-map', '0:v:0', '-c:v', 'copy',
    '-bsf:v', `${codec}_mp4toannexb`, '-f', codec, stream]);
  return { codec, stream };
}

test('every H.264 and H.265 fixture decodes in WebAssembly to the C code\'s pictures', async (t) => {
  buildHarnesses();
  const fixtures = readdirSync(path.join(root, 'build/fixtures')).filter((f) => f.endsWith('.flv')).sort();
  let checked = 0;
  for (const fixture of fixtures) {
    const es = elementaryStream(fixture);
    if (!es) continue;
    await t.test(fixture, () => {
      const expected = run(path.join(out, 'decode_native'), [es.codec, es.stream, 'md5']).trim().split('\n');
      const actual = run('node', ['--no-experimental-fetch', path.join(out, 'decode_wasm.js'), es.codec, es.stream, 'md5'])
        .trim().split('\n');
      assert.ok(expected.length >= 10 && expected[0].length > 32, `${expected.length} pictures decoded natively`);
      assert.deepEqual(actual, expected);
      const threaded = run('node', ['--no-experimental-fetch', path.join(out, 'decode_wasm_threads.js'), es.codec, es.stream,
        'md5', '2']).trim().split('\n');
      assert.deepEqual(threaded, expected, 'the threaded build with two frame threads');
    });
    checked++;
  }
  // The fades are there for weighted prediction, which only they exercise.
  assert.ok(fixtures.includes('fade_h264.flv') && fixtures.includes('fade_hevc.flv') && checked >= 10);
});
