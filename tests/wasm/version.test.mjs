import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { loadCore, wasmPath } from './core-module.mjs';

test('LumoPlayer.min.wasm compiles and exports memory and its function table', async () => {
  const module = await WebAssembly.compile(readFileSync(wasmPath));
  const kinds = WebAssembly.Module.exports(module).map((e) => e.kind);
  assert.ok(kinds.includes('memory'));
  assert.ok(kinds.includes('table'));
});

test('the core instantiates, initialises and reports version 2.3.9', async () => {
  let hookCalls = 0;
  const { core, printed } = await loadCore({ host_init_hook: () => hookCalls++ });
  assert.equal(core._lp_init(0, 0), 0);
  assert.equal(hookCalls, 1);
  assert.deepEqual(printed, ['LumoPlayer.js init with v2.3.9-wasm ']);
  assert.equal(core.UTF8ToString(core._lp_version()), '2.3.9');
});
