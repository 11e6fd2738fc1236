// The player's emitter: handlers added with `on` and taken away with `off`.
import test from 'node:test';
import assert from 'node:assert/strict';
import { Emitter } from '../../web/src/base/events.js';

test('off removes one registration of a handler, and only for its event', () => {
  const events = new Emitter();
  const seen = [];
  const a = (x) => seen.push(`a${x}`);
  const b = (x) => seen.push(`b${x}`);
  events.on('stats', a);
  events.on('stats', b);
  events.on('stats', a);
  events.on('picture', a);
  events.off('stats', a);
  events.emit('stats', 1);
  events.emit('picture', 2);
  assert.deepEqual(seen, ['b1', 'a1', 'a2'], 'the second registration of a and the picture handler stay');
  events.off('stats', a);
  events.off('stats', a);  // no longer registered: nothing happens
  events.off('unknown', a);
  events.emit('stats', 3);
  assert.deepEqual(seen.slice(3), ['b3']);
});

test('a handler that removes itself while the event is raised does not make the next one miss it', () => {
  const events = new Emitter();
  const seen = [];
  const once = () => { seen.push('once'); events.off('start', once); };
  events.on('start', once);
  events.on('start', () => seen.push('always'));
  events.emit('start');
  events.emit('start');
  assert.deepEqual(seen, ['once', 'always', 'always']);
});
