// The pool's fairness rule when every worker is full: which decoder move, if
// any, raises the lowest share of pictures kept.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fairerMove } from '../../web/src/core/decoding_pool.js';

test('a decoder moves from the worker that sheds most only where that raises the worst share', () => {
  const cases = [
    // A wall of 16 on two workers, one of them sharing its core with the page:
    // 7 and 9 even the two out (0.53 each).
    { workers: [[8, 0.46], [8, 0.6]], move: { from: 0, to: 1 } },
    { workers: [[8, 0.6], [8, 0.46]], move: { from: 1, to: 0 } },
    // Equal workers: a move would leave the one that takes the decoder worse off.
    { workers: [[8, 0.69], [8, 0.69]], move: null },
    // Uneven by less than a decoder's worth: no move back and forth.
    { workers: [[7, 0.53], [9, 0.53]], move: null },
    { workers: [[8, 0.625], [8, 0.75]], move: null },
    // A worker with one decoder keeps it.
    { workers: [[1, 0.3], [3, 1]], move: null },
    // Of two that could take it, the one left best off does.
    { workers: [[4, 0.5], [4, 0.8], [4, 1]], move: { from: 0, to: 2 } },
    // Nothing shed: nothing to even out.
    { workers: [[5, 1], [4, 1]], move: null },
  ];
  for (const { workers, move } of cases) {
    const given = workers.map(([decoders, kept]) => ({ decoders, kept }));
    assert.deepEqual(fairerMove(given), move, JSON.stringify(workers));
  }
});
