// The connection layer: an FLV stream over a streamed HTTP(S) response or a
// binary WebSocket. Each received chunk goes to `onChunk(bytes)` in arrival
// order; a failure goes to `onError(message)` once; `abort()` ends delivery.
export function createLoader({ onChunk, onError }) {
  let aborted = false;
  let controller = null;
  let socket = null;

  const fail = (message) => {
    if (!aborted) onError(message);
    aborted = true;
  };

  async function openHttp(address) {
    controller = new AbortController();
    let response;
    try {
      response = await fetch(address, { signal: controller.signal, cache: 'no-store' });
    } catch (error) {
      if (!aborted) fail(`fetch failed: ${error.message}`);
      return;
    }
    if (!response.ok || !response.body) {
      fail(`HTTP ${response.status} ${response.statusText}`.trim());
      return;
    }
    const reader = response.body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (aborted) return;
        if (done) {
          fail('the stream ended');
          return;
        }
        if (value.length) onChunk(value);
      }
    } catch (error) {
      if (!aborted) fail(`connection lost: ${error.message}`);
    }
  }

  function openWebSocket(address) {
    try {
      socket = new WebSocket(address);
    } catch (error) {
      fail(`websocket failed: ${error.message}`);
      return;
    }
    socket.binaryType = 'arraybuffer';
    socket.onmessage = (event) => {
      if (aborted || !(event.data instanceof ArrayBuffer)) return;
      if (event.data.byteLength) onChunk(new Uint8Array(event.data));
    };
    socket.onerror = () => fail('websocket error');
    socket.onclose = (event) => fail(`websocket closed (${event.code})`);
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
        socket.onmessage = socket.onerror = socket.onclose = null;
        try { socket.close(); } catch { /* already closed */ }
      }
    },
  };
}
