// The connection layer: an FLV stream over a streamed HTTP(S) response or a
// binary WebSocket. Each received chunk goes to `onChunk(bytes)` in arrival
// order; a failure goes to `onError(error)` once, a typed error (errors.js)
// whose message says the cause in plain words (LOADER_MESSAGES, or
// "HTTP <status> <text>"); `abort()` ends delivery.
import { typedError } from '../base/errors.js';

const LOADER_MESSAGES = Object.freeze({
  refused: 'connection refused',
  lost: 'connection lost',
  ended: 'the stream ended',
});
export function createLoader({ onChunk, onError }) {
  let aborted = false;
  let controller = null;
  let socket = null;

  const fail = (detail, message, status) => {
    if (!aborted) onError(typedError(detail, message, status));
    aborted = true;
  };

  async function openHttp(address) {
    controller = new AbortController();
    let response;
    try {
      response = await fetch(address, { signal: controller.signal, cache: 'no-store' });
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
      if (websocket) openWebSocket(address);
      else openHttp(address);
      return true;
    },
    abort() {
      aborted = true;
      if (controller) controller.abort();
      if (socket) {
        socket.onopen = socket.onmessage = socket.onclose = null;
        try { socket.close(); } catch { /* already closed */ }
      }
    },
  };
}
