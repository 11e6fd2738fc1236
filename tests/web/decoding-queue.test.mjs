// The decoding worker's queue, on a clock the test moves: the picture due
// first is decoded first across players, each player's calls keep their
// order, and when the worker falls behind the shedding goes round the players
// and never takes a key picture.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createDecodingQueue } from '../../web/src/core/decoding_queue.js';

const decode = (due, key = false, name = '') => ({ decode: true, due, key, name });
const other = (name) => ({ decode: false, name });

function drain(queue, now) {
  const taken = [];
  for (let next = queue.take(now); next; next = queue.take(now)) taken.push([next.id, next.call.name, next.shed]);
  return taken;
}

test('the picture due first is decoded first, across players, in each player\'s order', () => {
  const queue = createDecodingQueue();
  queue.push('a', decode(140, false, 'a1'));
  queue.push('a', decode(180, false, 'a2'));
  queue.push('b', decode(120, false, 'b1'));
  queue.push('c', decode(160, false, 'c1'));
  queue.push('b', other('b view'));  // behind b1: b's calls keep their order
  queue.push('c', decode(100, false, 'c2'));  // due earlier, but behind c1
  assert.equal(queue.size, 6);
  assert.deepEqual(drain(queue, 100).map(([, name]) => name), ['b1', 'b view', 'a1', 'c1', 'c2', 'a2']);
  assert.equal(queue.size, 0);
});

test('calls that decode nothing go first; equal deadlines keep their arrival order', () => {
  const queue = createDecodingQueue();
  queue.push('a', decode(50, true, 'a key'));
  queue.push('b', decode(50, false, 'b1'));
  queue.push('c', other('c open'));
  assert.deepEqual(drain(queue, 0).map(([, name]) => name), ['c open', 'a key', 'b1']);
});

test('a late picture is decoded without the pictures no other refers to; a decoder alone in its worker, later', () => {
  const queue = createDecodingQueue();
  for (const [now, shed] of [[1100, 'none'], [1300, 'nonReference'], [1600, 'picture']]) {
    queue.push('alone', decode(1000));
    assert.equal(queue.take(now).shed, shed, `alone, ${now - 1000} ms late`);
  }
  queue.push('alone', decode(2000, true));
  assert.equal(queue.take(2000).shed, 'none', 'its key picture ends the skipping');
  queue.push('other', other('a second decoder opens'));
  assert.equal(queue.take(2000).call.name, 'a second decoder opens');
  const cases = [[1000, 1000, 'none'], [1000, 999, 'none'], [1000, 1050, 'none'], [1000, 1100, 'nonReference'],
    [1000, 1000 + 60000, 'none']];  // a minute late: a timeline that jumped, not a worker behind
  for (const [due, now, shed] of cases) {
    queue.push('a', decode(due));
    assert.equal(queue.take(now).shed, shed, `due ${due} at ${now}`);
  }
});

// Four players whose pictures come 40 ms apart (the first ones' groups of
// pictures starting a little apart, as cameras' do) on a worker that takes
// `costMs` for each: the players the shedding picks skip to their next key
// picture (every 25th), in turn.
// The last player may join only at frame `lastJoinsAt` (a decoder moved in
// from another worker); what is counted starts at `countFrom`.
function simulate({ players = 4, costMs, seconds = 20, gop = 25, lastJoinsAt = 0, countFrom = 0 }) {
  const queue = createDecodingQueue();
  const shown = new Array(players).fill(0);
  const keysShown = new Array(players).fill(0);
  const shed = new Array(players).fill(0);
  let now = 0;
  for (let frame = 0; frame < seconds * 25; frame++) {
    const due = frame * 40;
    for (let p = 0; p < players; p++) {
      if (p === players - 1 && frame < lastJoinsAt) continue;
      queue.push(p, { decode: true, due, key: (frame + p * 3) % gop === 0, frame });
    }
    now = Math.max(now, due);
    // The worker decodes until the next pictures arrive.
    while (queue.size > 0 && now < due + 40) {
      const { id, call, shed: what } = queue.take(now);
      const counted = call.frame >= countFrom;
      if (what === 'picture') {
        if (counted) shed[id]++;
        continue;
      }
      now += costMs;
      if (!counted) continue;
      shown[id]++;
      if (call.key) keysShown[id]++;
    }
  }
  return { shown, keysShown, shed };
}

test('a worker with room sheds nothing', () => {
  const { shown, shed } = simulate({ costMs: 8 });  // 32 of each 40 ms
  assert.deepEqual(shed, [0, 0, 0, 0]);
  assert.deepEqual(shown, [500, 500, 500, 500]);
});

test('a worker short of time sheds whole groups of pictures in turn: every player shows its key pictures, none starves', () => {
  for (const costMs of [12, 16, 24]) {  // 1.2, 1.6 and 2.4 times what the worker has
    const { shown, keysShown, shed } = simulate({ costMs });
    const mean = shown.reduce((a, b) => a + b) / shown.length;
    for (let p = 0; p < shown.length; p++) {
      assert.ok(keysShown[p] >= 19, `player ${p} at ${costMs} ms a picture: a key picture every group of pictures`);
      assert.ok(shed[p] > 0, `player ${p} at ${costMs} ms a picture takes its turn at shedding`);
      assert.ok(shown[p] >= 0.7 * mean, `player ${p} at ${costMs} ms a picture: ${shown[p]} shown, mean ${mean}`);
    }
    // What is decoded is about what the worker has time for: the shedding is not wasteful.
    assert.ok(shown.reduce((a, b) => a + b) * costMs >= 0.6 * 20000, `${costMs} ms: ${shown}`);
  }
});

// Pictures lost are what decides whose turn it is to shed: a decoder that
// joins a full worker lost none there yet, but takes its share from then on,
// not every turn until its count caught up with the others'.
test('a player that joins a full worker takes its share of the shedding, not all of it', () => {
  const { shown } = simulate({ costMs: 24, seconds: 30, lastJoinsAt: 375, countFrom: 375 });
  const others = shown.slice(0, 3);
  const mean = others.reduce((a, b) => a + b) / others.length;
  assert.ok(shown[3] >= 0.7 * mean, `the one that joined showed ${shown[3]} in the 15 s after, the others ${others}`);
});

test('a player that went away leaves the queue with its calls', () => {
  const queue = createDecodingQueue();
  queue.push('a', decode(10));
  queue.push('b', decode(20, false, 'b1'));
  queue.push('a', decode(30));
  assert.equal(queue.forget('a').length, 2);
  assert.equal(queue.size, 1);
  assert.deepEqual(drain(queue, 0).map(([, name]) => name), ['b1']);
  assert.deepEqual(queue.forget('nobody'), []);
});
