// One reconnect rule for every player: a live connection that drops (the HTTP
// body cut, a WebSocket closed with any code but 1000), that is refused, or
// whose live stream the server ends cleanly (a publisher that went away; the
// core tells it from a file's end by the stream's metadata) is opened again
// after 1 s, then 2, 4, ... up to 30 s while it keeps failing, until the player
// is stopped. An answer that cannot become a stream (an HTTP error status,
// "not an FLV stream") and the end of a file played on demand stop for good;
// but once the stream has played, a server that answers 404 (a camera offline
// for a moment) or 5xx is asked again every 30 s.
// The rule reads the typed error's detail and status (errors.js), never its words.
import { EVENTS } from '../base/events.js';

const FIRST_DELAY_S = 1;
const LONGEST_DELAY_S = 30;

// Whether a typed error names a connection that may come back.
export function isDropped(error) {
  const detail = error?.detail;
  return detail === 'connectionRefused' || detail === 'connectionLost' || detail === 'liveEnded';
}

// Whether an HTTP error status may mean a stream that is away for now: 404 (a
// camera offline for a moment) or a server error. Tried again only after the
// stream has played: at the first start it is an address that does not work.
export function isAway(error) {
  const status = error?.detail === 'httpStatus' ? error.status : 0;
  return status === 404 || (status >= 500 && status <= 599);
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
  let played = false;  // since the page's start: only then is an HTTP 404 or 5xx tried again
  let timer = 0;
  const cancel = () => {
    clearTimeout(timer);
    timer = 0;
  };
  // The stream plays: the next drop starts the waits from 1 s again.
  const playing = () => {
    failures = 0;
    played = true;
  };
  events.on(EVENTS.picture, playing);
  events.on(EVENTS.bufferFull, playing);
  events.on(EVENTS.error, (message, error) => {
    const away = played && isAway(error);
    if (!enabled || !(isDropped(error) || away) || !player.isStarted()) return;
    player.endRun();
    const seconds = away ? LONGEST_DELAY_S : retryDelaySeconds(failures);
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
      played = false;
    },
    get pending() { return timer !== 0; },
  };
}
