// Shares of decoding time, from a V8 CPU profile of the decode benchmark built
// with function names (emcc --profiling-funcs): for each group of DSP
// functions, the time of their own, where time in the C library's memcpy,
// memset and memmove counts for the function that called them; then the
// functions with the most time of their own.
//   node bench/decode/profile.mjs PROFILE.cpuprofile [TOP]
import { readFileSync } from 'node:fs';

const GROUPS = [
  ['motion compensation', /put_hevc_|pel_uni|pel_pixels|^[qe]pel_|^qpel$|_mc00_|put_(uni_)?(luma|chroma|pixels)|luma_mc|chroma_mc|biweight|h264_qpel/],
  ['deblocking', /loop_filter/],
  ['inverse transform', /idct|^pass$|transform_4x4|transform_rdpcm|dequant/],
  ['add_residual', /add_residual/],
  ['SAO', /sao/],
  ['residual decoding (CABAC)', /residual_coding|residual_nondc|residual_dc/],
];

const LIBRARY = /^(__memcpy|memcpy|memset|memmove)$/;

const profile = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const top = Number(process.argv[3] || 12);
const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
const parent = new Map();
for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n.id);
const name = (id) => nodes.get(id).callFrame.functionName || '(anonymous)';

const inGroup = new Map(GROUPS.map(([g]) => [g, 0]));
const self = new Map();
let total = 0;
profile.samples.forEach((id, i) => {
  const dt = profile.timeDeltas[i] || 0;
  total += dt;
  self.set(name(id), (self.get(name(id)) || 0) + dt);
  let at = id;
  while (LIBRARY.test(name(at)) && parent.has(at)) at = parent.get(at);
  for (const [group, pattern] of GROUPS) {
    if (pattern.test(name(at))) inGroup.set(group, inGroup.get(group) + dt);
  }
});
const pct = (v) => `${(100 * v / total).toFixed(1).padStart(5)} %`;
for (const [group, v] of inGroup) console.log(`${pct(v)}  ${group}`);
console.log('functions with the most time of their own:');
for (const [f, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, top)) console.log(`${pct(v)}  ${f}`);
