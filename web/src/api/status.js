// What the player is doing, in plain words, for a status line: followed from
// the player's own events and raised as `status` (text, kind), kind being
// 'busy', 'playing', 'warning' or 'error'. "playing" shows for a moment and
// then clears; an error stays until the next start.
import { EVENTS } from '../base/events.js';

const PLAYING_SHOWN_MS = 3000;

const STATUS_TEXT = Object.freeze({
  connecting: 'connecting…',
  buffering: 'buffering…',
  playing: 'playing',
  stopped: 'stopped',
  timeout: (seconds) => `no data for ${seconds} s — restarting`,
  reconnecting: (message, seconds) => `${message} — trying again in ${seconds} s`,
});

export function followStatus(player) {
  let kind = '';
  let hideTimer = 0;
  const show = (text, newKind) => {
    clearTimeout(hideTimer);
    kind = newKind;
    player.emit(EVENTS.status, text, newKind);
  };

  player.on(EVENTS.start, () => show(STATUS_TEXT.connecting, 'busy'));
  player.on(EVENTS.buffering, () => {
    if (kind === 'busy') show(STATUS_TEXT.buffering, 'busy');
  });
  player.on(EVENTS.picture, () => {
    if (kind !== 'busy') return;
    show(STATUS_TEXT.playing, 'playing');
    hideTimer = setTimeout(() => show('', ''), PLAYING_SHOWN_MS);
  });
  player.on(EVENTS.warning, (text) => show(text, 'warning'));
  player.on(EVENTS.error, (text) => show(String(text), 'error'));
  player.on(EVENTS.reconnecting, (message, seconds) => show(STATUS_TEXT.reconnecting(message, seconds), 'warning'));
  player.on(EVENTS.timeout, () => show(STATUS_TEXT.timeout(player.timeoutSeconds), 'warning'));
  player.on(EVENTS.stop, () => {
    if (kind !== 'error' && kind !== 'warning') show(STATUS_TEXT.stopped, '');
  });
}
