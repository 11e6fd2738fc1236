// The host interface's one list (core/base/host.h) against the hosts kept by
// hand: as they are, nothing disagrees; a typo or a missing answer in any of
// them is named.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { hostInterface, problems } from '../../scripts/host-interface.mjs';
import { partialHost } from '../../web/src/core/host_imports.js';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const read = (file) => readFileSync(path.join(root, file), 'utf8');

test('the page host, the worker host and the fake host agree with host.h', () => {
  assert.deepEqual(problems(), []);
  const { imports } = hostInterface();
  assert.ok(imports.includes('host_audio_state') && imports.includes('host_record_write'));
  assert.ok(!imports.includes('host_gl_context_create'), 'the GL layer is the WebAssembly build\'s own');
});

test('a host that strays from the list is named', () => {
  const page = read('web/src/core/core.js');
  const worker = read('web/src/core/worker.js');
  const fake = read('tests/unit/core/fake_host.cpp');
  const cases = [
    ['a typo in the page host', { page: page.replace('host_audio_state:', 'host_audio_stat:') },
      ['web/src/core/core.js: the host does not answer host_audio_state',
        'web/src/core/core.js: host_audio_stat is no import of the core (core/base/host.h)']],
    ['an answer left out of the page host', { page: page.replace(/^\s*host_record_finish\(/m, '  record_finish(') },
      ['web/src/core/core.js: the host does not answer host_record_finish']],
    ['a typo in the worker host', { worker: worker.replace('host_hardware_threads:', 'host_hardware_thread:') },
      ['web/src/core/worker.js: host_hardware_thread is no import of the core (core/base/host.h)']],
    ['a typo in the fake host', { fake: fake.replace('int host_record_open(', 'int host_record_opne(') },
      ['tests/unit/core/fake_host.cpp: host_record_opne is not declared in core/base/host.h']],
  ];
  for (const [what, change, expected] of cases) assert.deepEqual(problems(change), expected, what);
});

test('a partial host answers every import, 0 where it says nothing', () => {
  const host = partialHost({ host_hardware_threads: () => 4 });
  assert.deepEqual(Object.keys(host).sort(), [...hostInterface().imports].sort());
  assert.equal(host.host_hardware_threads(), 4);
  assert.equal(host.host_audio_state(7), 0);
});
