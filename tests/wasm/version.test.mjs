import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { loadCore, wasmPath } from './core-module.mjs';

test('LumoPlayer.min.wasm is a WebAssembly module exporting the entry points', async () => {
  const module = await WebAssembly.compile(readFileSync(wasmPath));
  const names = WebAssembly.Module.exports(module).map((e) => e.name);
  for (const name of ['lp_init', 'lp_version', 'malloc', 'free', 'memory']) {
    assert.ok(names.includes(name), `export ${name} missing from ${names.join(', ')}`);
  }
});

test('the core instantiates, initialises and reports version 2.3.9', async () => {
  let hookCalls = 0;
  const { core, printed } = await loadCore({ initHook: () => hookCalls++ });
  assert.equal(core._lp_init(0, 0), 0);
  assert.equal(hookCalls, 1);
  assert.deepEqual(printed, ['LumoPlayer.js init with v2.3.9-wasm ']);
  assert.equal(core.UTF8ToString(core._lp_version()), '2.3.9');
});
