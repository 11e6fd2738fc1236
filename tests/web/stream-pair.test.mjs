// A camera's two streams behind one view, on their own with a fake player:
// which stream plays as the view grows and shrinks, that the last picture is
// kept (resizes wait) until the new stream's first picture, and what is said.
import test from 'node:test';
import assert from 'node:assert/strict';
import { followStreamPair } from '../../web/src/api/stream_pair.js';

const LIGHT = 'ws://camera/sub.flv';
const FULL = 'ws://camera/main.flv';

// A fake player that writes down what the pair asks of it.
function fakePlayer() {
  const log = [];
  let started = true;
  return {
    log,
    set started(on) { started = on; },
    resize: () => log.push('resize'),
    switchTo: (address) => {
      log.push(`switch ${address}`);
      return started;
    },
    shown: (which) => log.push(`shown ${which}`),
  };
}

// Each step is [what happens, what the player is asked meanwhile].
const STEP = {
  small: (pair) => pair.viewChanged(false),
  large: (pair) => pair.viewChanged(true),
  picture: (pair) => pair.pictureShown(),
  ended: (pair) => pair.runEnded(),
};

test('the view\'s size chooses the stream; resizes wait for the new stream\'s first picture', () => {
  const cases = [
    ['grows and shrinks back', [
      ['picture', ['shown light']],
      ['large', ['resize', `switch ${FULL}`]],
      ['large', []],  // another resize meanwhile is held
      ['picture', ['resize', 'shown full']],
      ['picture', []],
      ['small', ['resize', `switch ${LIGHT}`]],
      ['picture', ['shown light']],
    ]],
    ['back before the full stream showed a picture', [
      ['picture', ['shown light']],
      ['large', ['resize', `switch ${FULL}`]],
      ['small', [`switch ${LIGHT}`]],
      ['picture', ['resize']],  // the light stream again: nothing new is shown
    ]],
    ['a switch whose run ends before its first picture lets the held resize go', [
      ['picture', ['shown light']],
      ['large', ['resize', `switch ${FULL}`]],
      ['small', [`switch ${LIGHT}`]],
      ['ended', ['resize']],
      ['small', ['resize']],
    ]],
    ['a switch before any picture keeps nothing (there is none)', [
      ['large', ['resize', `switch ${FULL}`]],
      ['small', ['resize', `switch ${LIGHT}`]],
      ['picture', ['shown light']],
    ]],
  ];
  for (const [name, steps] of cases) {
    const player = fakePlayer();
    const pair = followStreamPair(player);
    assert.equal(pair.set(LIGHT, FULL, false), LIGHT, name);
    for (const [i, [step, asked]] of steps.entries()) {
      player.log.length = 0;
      STEP[step](pair);
      assert.deepEqual(player.log, asked, `${name}, step ${i + 1} (${step})`);
    }
  }
});

test('a large view starts with the full stream; a stopped player only remembers the choice', () => {
  const player = fakePlayer();
  const pair = followStreamPair(player);
  assert.equal(pair.set(LIGHT, FULL, true), FULL);
  pair.pictureShown();
  assert.equal(pair.shown, 'full');

  player.started = false;  // waiting to reconnect: the next try opens the stream chosen now
  player.log.length = 0;
  pair.viewChanged(false);
  pair.viewChanged(false);
  assert.deepEqual(player.log, ['resize', `switch ${LIGHT}`, 'resize'], 'nothing is held without a run');
  assert.equal(pair.address, LIGHT);
  assert.equal(pair.shown, 'full', 'the picture on the view is still the full stream\'s');
});

test('one address is one stream: nothing switches and nothing is said', () => {
  for (const [light, full, plays] of [[LIGHT, '', LIGHT], ['', FULL, FULL], [LIGHT, LIGHT, LIGHT], [null, undefined, '']]) {
    const player = fakePlayer();
    const pair = followStreamPair(player);
    assert.equal(pair.set(light, full, true), plays);
    pair.pictureShown();
    pair.viewChanged(false);
    pair.viewChanged(true);
    pair.pictureShown();
    assert.deepEqual(player.log, ['resize', 'resize'], `${light} + ${full}`);
    assert.equal(pair.shown, '');
  }
});
