// The reconnect rule on its own: which failures are tried again, the waits,
// and that a stop or a page's "off" ends the tries (fake timers, a fake player).
import test from 'node:test';
import assert from 'node:assert/strict';
import { EVENTS, Emitter } from '../../web/src/events.js';
import { followReconnect, isDropped, retryDelaySeconds } from '../../web/src/reconnect.js';

test('drops and refusals are tried again; answers that are no stream and a clean end are not', () => {
  const cases = [
    ['connection lost', true], ['connection lost: server restarting', true], ['connection refused', true],
    ['HTTP 404 Not Found', false], ['HTTP 503 Service Unavailable', false], ['not an FLV stream', false],
    ['the stream ended', false], ['connection lostness', false], ['invalid address: bad', false],
  ];
  for (const [message, dropped] of cases) assert.equal(isDropped(message), dropped, message);
});

test('the waits double from 1 s to at most 30 s', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 50].map(retryDelaySeconds), [1, 2, 4, 8, 16, 30, 30, 30]);
});

test('a failing connection is retried with growing waits until it plays, and stop cancels', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const events = new Emitter();
  const log = [];
  let started = true;
  const player = {
    isStarted: () => started,
    endRun: () => { started = false; log.push('end'); },
    restart: () => { started = true; log.push('restart'); },
  };
  const rule = followReconnect(player, events);
  events.on(EVENTS.reconnecting, (message, seconds) => log.push(`${message} ${seconds}`));

  for (const wait of [1, 2, 4]) {
    events.emit(EVENTS.error, 'connection refused');
    assert.ok(rule.pending);
    t.mock.timers.tick(wait * 1000 - 1);
    assert.equal(log.at(-1), `connection refused ${wait}`);
    t.mock.timers.tick(1);
    assert.equal(log.at(-1), 'restart');
  }
  events.emit(EVENTS.picture, 0);  // it plays: the waits begin anew
  events.emit(EVENTS.error, 'connection lost');
  assert.equal(log.at(-1), 'connection lost 1');
  rule.reset();  // the page stops
  t.mock.timers.tick(60000);
  assert.notEqual(log.at(-1), 'restart');

  started = true;
  const before = log.length;
  events.emit(EVENTS.error, 'HTTP 404 Not Found');
  assert.equal(log.length, before, 'no try; the run is the page\'s to end');
  assert.equal(rule.pending, false);

  rule.setEnabled(false);
  events.emit(EVENTS.error, 'connection lost');
  assert.equal(log.length, before, 'turned off: nothing');
  assert.equal(rule.pending, false);
});
