// The connection layer: an FLV stream over a streamed HTTP(S) response or a
// binary WebSocket. Each received chunk goes to `onChunk(bytes)` in arrival
// order; a failure goes to `onError(error)` once, a typed error (errors.js)
// whose message says the cause in plain words (LOADER_MESSAGES, or
// "HTTP <status> <text>"); a stream that cannot get a connection yet goes to
// `onWarning(error)`; `abort()` ends delivery.
//
// A web view opens at most six HTTP/1.1 connections to one server, and a
// seventh request waits without a word. In the desktop window, plain http://
// streams therefore go through the shell's relay (shell/stream_relay.h): a
// WebSocket to the shell, which fetches the stream; its close code says how
// the stream ended, so the typed errors are the same as without it. Where
// there is no relay, a stream held back that way says so.
import { typedError } from '../base/errors.js';

const LOADER_MESSAGES = Object.freeze({
  refused: 'connection refused',
  lost: 'connection lost',
  ended: 'the stream ended',
});

// The web view's HTTP/1.1 connections to one server (host and port).
export const CONNECTIONS_PER_SERVER = 6;
// A request with no answer this long while the page holds that many streams
// to its server is taken as held back by the web view.
const HELD_BACK_MS = 4000;
// The page's HTTP streams open now, by server: one count for every player of the page.
const openByServer = new Map();

export const RELAY_PROTOCOL = 'lumo-relay';
export const RELAY_SECRET_PREFIX = 'lumo-token.';
// The relay's close codes (shell/stream_relay.h).
const RELAY_CLOSE = Object.freeze({ ended: 1000, statusBase: 4000, refused: 4001, lost: 4002, badAddress: 4003 });

// The typed failure for how the relay closed a stream: [detail, message, status].
export function relayFailure(code, reason, received) {
  if (code === RELAY_CLOSE.ended) return ['streamEnded', LOADER_MESSAGES.ended];
  if (code === RELAY_CLOSE.refused) return ['connectionRefused', LOADER_MESSAGES.refused];
  if (code === RELAY_CLOSE.lost) return ['connectionLost', LOADER_MESSAGES.lost];
  if (code === RELAY_CLOSE.badAddress) return ['badAddress', reason || 'invalid address'];
  const status = code - RELAY_CLOSE.statusBase;
  if (status >= 100 && status <= 999) return ['httpStatus', reason || `HTTP ${status}`, status];
  // The shell itself went away (no close frame).
  return received ? ['connectionLost', LOADER_MESSAGES.lost] : ['connectionRefused', LOADER_MESSAGES.refused];
}

// The relay, where the page runs in the window, for an address it takes.
function relayFor(address) {
  const relay = globalThis.lumoRelay;
  return relay && /^http:\/\//i.test(address) ? relay : null;
}

function serverOf(address) {
  try {
    return new URL(address, globalThis.location?.href).host;
  } catch {
    return '';
  }
}

export function heldBackMessage(server) {
  return `waiting for a connection: the web view opens at most ${CONNECTIONS_PER_SERVER} HTTP connections to ` +
    `${server} at once — use a ws:// address for this stream, or fewer HTTP streams from this server`;
}

export function createLoader({ onChunk, onError, onWarning = () => {} }) {
  let aborted = false;
  let controller = null;
  let socket = null;
  let counted = '';  // the server this loader's HTTP stream counts against
  let heldTimer = 0;

  const release = () => {
    clearTimeout(heldTimer);
    if (counted) openByServer.set(counted, openByServer.get(counted) - 1);
    counted = '';
  };
  const fail = (detail, message, status) => {
    release();
    if (!aborted) onError(typedError(detail, message, status));
    aborted = true;
  };

  // Counts the stream against its server, and says so if it gets no answer
  // while the page holds as many streams to that server as the web view opens.
  function watchHeldBack(address) {
    counted = serverOf(address);
    if (!counted) return;
    openByServer.set(counted, (openByServer.get(counted) || 0) + 1);
    heldTimer = setTimeout(() => {
      if (!aborted && openByServer.get(counted) > CONNECTIONS_PER_SERVER) {
        onWarning(typedError('connectionsHeld', heldBackMessage(counted)));
      }
    }, HELD_BACK_MS);
  }

  function openRelayed(relay, address) {
    try {
      socket = new WebSocket(relay.address, [RELAY_PROTOCOL, RELAY_SECRET_PREFIX + relay.secret]);
    } catch (error) {
      fail('loaderFailed', `the stream relay cannot be reached: ${error.message}`);
      return;
    }
    let received = false;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => socket.send(address);
    socket.onmessage = (event) => {
      if (aborted || !(event.data instanceof ArrayBuffer)) return;
      received = true;
      if (event.data.byteLength) onChunk(new Uint8Array(event.data));
    };
    socket.onerror = () => {};
    socket.onclose = (event) => fail(...relayFailure(event.code, event.reason, received));
  }

  async function openHttp(address) {
    controller = new AbortController();
    watchHeldBack(address);
    let response;
    try {
      response = await fetch(address, { signal: controller.signal, cache: 'no-store' });
      clearTimeout(heldTimer);
    } catch {
      // fetch tells no more than that no response came: no server, or none reachable.
      if (!aborted) fail('connectionRefused', LOADER_MESSAGES.refused);
      return;
    }
    if (!response.ok || !response.body) {
      fail('httpStatus', `HTTP ${response.status} ${response.statusText}`.trim(), response.status);
      return;
    }
    const reader = response.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (aborted) return;
        if (done) {
          fail('streamEnded', LOADER_MESSAGES.ended);
          return;
        }
        if (value.length) onChunk(value);
      }
    } catch {
      if (!aborted) fail('connectionLost', LOADER_MESSAGES.lost);
    }
  }

  function openWebSocket(address) {
    try {
      socket = new WebSocket(address);
    } catch (error) {
      fail('badAddress', `invalid address: ${error.message}`);
      return;
    }
    let opened = false;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => { opened = true; };
    socket.onmessage = (event) => {
      if (aborted || !(event.data instanceof ArrayBuffer)) return;
      if (event.data.byteLength) onChunk(new Uint8Array(event.data));
    };
    // An error is always followed by a close, whose code tells the cause.
    socket.onerror = () => {};
    socket.onclose = (event) => {
      if (!opened) fail('connectionRefused', LOADER_MESSAGES.refused);
      else if (event.code === 1000) fail('streamEnded', LOADER_MESSAGES.ended);
      else fail('connectionLost', event.reason ? `${LOADER_MESSAGES.lost}: ${event.reason}` : LOADER_MESSAGES.lost);
    };
  }

  return {
    open(address, websocket) {
      // An empty address would resolve to the page itself: there is nothing to open.
      if (!address || !address.trim()) return false;
      const relay = websocket ? null : relayFor(address);
      if (websocket) openWebSocket(address);
      else if (relay) openRelayed(relay, address);
      else openHttp(address);
      return true;
    },
    abort() {
      release();
      aborted = true;
      if (controller) controller.abort();
      if (socket) {
        socket.onopen = socket.onmessage = socket.onclose = null;
        try { socket.close(); } catch { /* already closed */ }
      }
    },
  };
}
