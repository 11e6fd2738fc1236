// The reconnect rule on its own: which failures are tried again, the waits,
// and that a stop or a page's "off" ends the tries (fake timers, a fake player).
import test from 'node:test';
import assert from 'node:assert/strict';
import { EVENTS, Emitter } from '../../web/src/base/events.js';
import { followReconnect, isAway, isDropped, retryDelaySeconds } from '../../web/src/api/reconnect.js';
import { typedError } from '../../web/src/base/errors.js';

// The error event as the player raises it: the message, then the typed error.
const failure = (detail, message, status) => [message, typedError(detail, message, status)];

test('drops and refusals are tried again; answers that are no stream and a clean end are not', () => {
  const cases = [
    [['connectionLost', 'connection lost'], true], [['connectionLost', 'connection lost: server restarting'], true],
    [['connectionRefused', 'connection refused'], true],
    [['httpStatus', 'HTTP 404 Not Found', 404], false], [['httpStatus', 'HTTP 503 Service Unavailable', 503], false],
    [['notFlv', 'not an FLV stream'], false], [['streamEnded', 'the stream ended'], false],
    [['liveEnded', 'the stream ended'], true],
    [['loaderFailed', 'connection lost'], false], [['badAddress', 'invalid address: bad'], false],
  ];
  for (const [[detail, message, status], dropped] of cases) {
    assert.equal(isDropped(typedError(detail, message, status)), dropped, message);
  }
  assert.equal(isDropped(undefined), false, 'an error without its record');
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
    events.emit(EVENTS.error, ...failure('connectionRefused', 'connection refused'));
    assert.ok(rule.pending);
    t.mock.timers.tick(wait * 1000 - 1);
    assert.equal(log.at(-1), `connection refused ${wait}`);
    t.mock.timers.tick(1);
    assert.equal(log.at(-1), 'restart');
  }
  events.emit(EVENTS.picture, 0);  // it plays: the waits begin anew
  events.emit(EVENTS.error, ...failure('connectionLost', 'connection lost'));
  assert.equal(log.at(-1), 'connection lost 1');
  rule.reset();  // the page stops
  t.mock.timers.tick(60000);
  assert.notEqual(log.at(-1), 'restart');

  started = true;
  const before = log.length;
  events.emit(EVENTS.error, ...failure('httpStatus', 'HTTP 404 Not Found', 404));
  assert.equal(log.length, before, 'no try; the run is the page\'s to end');
  assert.equal(rule.pending, false);

  rule.setEnabled(false);
  events.emit(EVENTS.error, ...failure('connectionLost', 'connection lost'));
  assert.equal(log.length, before, 'turned off: nothing');
  assert.equal(rule.pending, false);
});

// A clean end of a live stream is tried again like a drop; a file's end is
// final. Once the stream has played (since the page's start), an HTTP 404 or
// 5xx is asked again every 30 s; before that, and for other statuses, it stops.
test('a live end is retried; after playing, a 404 or 5xx keeps trying at the longest wait', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const statuses = [[403, false], [404, true], [410, false], [500, true], [503, true], [599, true], [600, false]];
  for (const [status, away] of statuses) {
    assert.equal(isAway(typedError('httpStatus', `HTTP ${status}`, status)), away, String(status));
  }
  assert.equal(isAway(typedError('connectionLost', 'connection lost')), false);

  const events = new Emitter();
  const log = [];
  let started = true;
  const player = {
    isStarted: () => started,
    endRun: () => { started = false; },
    restart: () => { started = true; log.push('restart'); },
  };
  const rule = followReconnect(player, events);
  events.on(EVENTS.reconnecting, (message, seconds) => log.push(`${message} ${seconds}`));
  const http = (status) => failure('httpStatus', `HTTP ${status}`, status);

  // The first start: a 404 stops, as before; so does a file's end.
  for (const error of [http(404), http(503), failure('streamEnded', 'the stream ended')]) {
    started = true;
    events.emit(EVENTS.error, ...error);
    assert.equal(rule.pending, false, error[0]);
  }
  assert.deepEqual(log, []);

  // A live stream whose server ends it cleanly: tried again with the same waits as a drop.
  started = true;
  for (const wait of [1, 2]) {
    events.emit(EVENTS.error, ...failure('liveEnded', 'the stream ended'));
    assert.equal(log.at(-1), `the stream ended ${wait}`);
    t.mock.timers.tick(wait * 1000);
    assert.equal(log.at(-1), 'restart');
  }
  // It played: now the camera is away for a while (404, then 503), asked every 30 s.
  events.emit(EVENTS.bufferFull);
  for (const status of [404, 404, 503]) {
    events.emit(EVENTS.error, ...http(status));
    assert.equal(log.at(-1), `HTTP ${status} 30`);
    t.mock.timers.tick(29999);
    assert.notEqual(log.at(-1), 'restart');
    t.mock.timers.tick(1);
    assert.equal(log.at(-1), 'restart');
  }
  // A status that says the address is wrong stops even then.
  events.emit(EVENTS.error, ...http(403));
  assert.equal(rule.pending, false);
  // The camera back, the next drop waits 1 s again.
  started = true;
  events.emit(EVENTS.picture, 0);
  events.emit(EVENTS.error, ...failure('connectionLost', 'connection lost'));
  assert.equal(log.at(-1), 'connection lost 1');
  // The page starts anew: its first start's 404 stops again.
  rule.reset();
  started = true;
  events.emit(EVENTS.error, ...http(404));
  assert.equal(rule.pending, false);
});
