// The soak's short form: three minutes of a looping live source on the main
// page, with a stall (then the backlog in one burst) and a publisher restart.
// The latency stays where it settled, every fault is over within 3 s, and the
// core's memory stays flat.
import test from 'node:test';
import assert from 'node:assert/strict';
import { HEADER, formatRow, soak } from '../../bench/soak/soak.mjs';

test('three minutes live with faults: flat latency, quick recovery, flat memory', { timeout: 6 * 60 * 1000 }, async () => {
  const faults = [{ kind: 'stall', length: 5000, atMs: 70000 }, { kind: 'reset', atMs: 130000 }];
  const { rows, recoveries } = await soak({ minutes: 3, bufferMs: 500, faults });
  const table = [HEADER, ...rows.map(formatRow)].join('\n');
  for (const r of recoveries) {
    assert.ok(r.recoveryMs <= 3000, `${r.kind}: back after ${r.recoveryMs} ms\n${table}`);
  }
  assert.ok(Math.abs(rows[2].latency - rows[0].latency) < 60, `latency moved\n${table}`);
  assert.ok(rows.every((r) => r.buffer >= 300 && r.buffer <= 800), `BUFFER\n${table}`);
  assert.equal(rows[2].coreMiB, rows[0].coreMiB, `core memory\n${table}`);
  assert.ok(rows.every((r) => r.dropped < 0.1 * 60 * 25), `pictures dropped\n${table}`);
});
