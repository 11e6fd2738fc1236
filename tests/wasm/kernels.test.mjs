// Our simd128 kernels against FFmpeg's C functions on random blocks, in the
// WebAssembly FFmpeg build the core links (tests/wasm/kernel_check.c does the
// work; this builds it and reads what it prints).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { ffmpegPrefix } from '../fixtures/ffmpeg.mjs';
import { root } from './core-module.mjs';

const out = path.join(root, 'build/tests/kernels');

test('every simd128 kernel gives the bytes of FFmpeg\'s C function, in every size', () => {
  mkdirSync(out, { recursive: true });
  const prefix = ffmpegPrefix('wasm');
  const program = path.join(out, 'kernel_check.js');
  execFileSync('emcc', ['-O2', '-msimd128', `-I${prefix}/internal`, `-I${prefix}/include`,
    path.join(root, 'tests/wasm/kernel_check.c'), '-o', program, `-L${prefix}/lib`, '-lavcodec', '-lavutil',
    '-sENVIRONMENT=node', '-sALLOW_MEMORY_GROWTH=1'],
  { env: { ...process.env, EMSDK_PYTHON: '/usr/bin/python3', NODE_PATH: '/usr/share/nodejs' }, stdio: 'inherit' });
  const run = spawnSync('node', ['--no-experimental-fetch', program], { encoding: 'utf8' });
  const lines = run.stdout.trim().split('\n');
  assert.equal(run.status, 0, run.stdout + run.stderr);
  // The kernels this build must have: a hook that stopped installing one shows here.
  for (const kernel of ['put_hevc_qpel[pixels]', 'put_hevc_qpel[hv]', 'put_hevc_epel[hv]', 'put_hevc_qpel_uni[pixels]', 'put_hevc_qpel_uni[h]', 'put_hevc_qpel_uni[v]', 'put_hevc_qpel_uni[hv]',
    'put_hevc_epel_uni[h]', 'put_hevc_epel_uni[v]', 'put_hevc_epel_uni[hv]',
    'put_hevc_qpel_uni_w[pixels]', 'put_hevc_qpel_uni_w[hv]', 'put_hevc_epel_uni_w[hv]',
    'idct_8x8', 'idct_16x16', 'idct_32x32', 'add_residual4x4', 'add_residual32x32',
    'hevc_h_loop_filter_luma', 'hevc_v_loop_filter_luma', 'hevc_h_loop_filter_chroma', 'hevc_v_loop_filter_chroma',
    'pred_angular 4x4', 'pred_angular 32x32',
    'put_h264_qpel16', 'put_h264_qpel8', 'put_h264_qpel4', 'avg_h264_qpel16', 'avg_h264_qpel8', 'avg_h264_qpel4',
    'put_h264_chroma_mc8', 'avg_h264_chroma_mc4', 'biweight_h264_pixels16', 'h264_v_loop_filter_luma', 'h264_h_loop_filter_chroma']) {
    assert.ok(lines.some((line) => line.startsWith(`${kernel}: `) && line.endsWith('cases match')), `${kernel} checked:\n${run.stdout}`);
  }
});
