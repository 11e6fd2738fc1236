// One reconnect rule for every player: a live connection that drops (the HTTP
// body cut, a WebSocket closed with any code but 1000) or that is refused is
// opened again after 1 s, then 2, 4, ... up to 30 s while it keeps failing,
// until the player is stopped. An answer that cannot become a stream (an HTTP
// error status, "not an FLV stream") and a clean end of the stream stop for good.
// The rule reads the typed error's detail (errors.js), never its words.
import { EVENTS } from '../base/events.js';

const FIRST_DELAY_S = 1;
const LONGEST_DELAY_S = 30;

// Whether a typed error names a connection that may come back.
export function isDropped(error) {
  return error?.detail === 'connectionRefused' || error?.detail === 'connectionLost';
}

// Seconds before the next try after `failures` failed tries in a row.
export function retryDelaySeconds(failures) {
  return Math.min(LONGEST_DELAY_S, FIRST_DELAY_S * 2 ** Math.min(failures, 16));
}

// Follows `player`'s errors. `player` offers isStarted(), endRun() (stops the run
// without cancelling a try) and restart() (starts its last address again); the
// rule raises EVENTS.reconnecting (message, seconds) before each wait. Other
// errors are the page's to handle, as before (the queued pictures of a stream
// that ended may still play out).
export function followReconnect(player, events) {
  let enabled = true;
  let failures = 0;
  let timer = 0;
  const cancel = () => {
    clearTimeout(timer);
    timer = 0;
  };
  // The stream plays: the next drop starts the waits from 1 s again.
  const playing = () => { failures = 0; };
  events.on(EVENTS.picture, playing);
  events.on(EVENTS.bufferFull, playing);
  events.on(EVENTS.error, (message, error) => {
    if (!enabled || !isDropped(error) || !player.isStarted()) return;
    player.endRun();
    const seconds = retryDelaySeconds(failures);
    failures++;
    cancel();
    timer = setTimeout(() => {
      timer = 0;
      player.restart();
    }, seconds * 1000);
    events.emit(EVENTS.reconnecting, String(message), seconds);
  });
  return {
    setEnabled(on) {
      enabled = Boolean(on);
      if (!enabled) cancel();
    },
    // A start or stop by the page: no try is pending any more, and the waits begin anew.
    reset() {
      cancel();
      failures = 0;
    },
    get pending() { return timer !== 0; },
  };
}
