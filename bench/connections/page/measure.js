// How many streams from one server flow at once in this engine: `count`
// streams of one kind are opened together, and after `seconds` those that
// have delivered bytes are counted. Kinds: 'http' (fetch with a streamed
// body), 'ws' (a WebSocket to the same server), 'relay' (plain http through
// the shell's relay, where the page has one: globalThis.lumoRelay).
globalThis.measureStreams = async function measureStreams(kind, server, count, seconds) {
  const flowing = new Array(count).fill(false);
  const closers = [];
  for (let i = 0; i < count; i++) {
    // Each address its own, so no engine waits on a cache entry another request holds.
    const address = `${server}/live/quads_aac.flv?loop=1&stream=${i}`;
    if (kind === 'http') {
      const controller = new AbortController();
      closers.push(() => controller.abort());
      fetch(address, { signal: controller.signal, cache: 'no-store' })
        .then((response) => response.body.getReader().read())
        .then(({ value }) => { flowing[i] = Boolean(value && value.length); })
        .catch(() => {});
    } else {
      const relay = globalThis.lumoRelay;
      if (kind === 'relay' && !relay) return -1;
      const socket = kind === 'ws' ? new WebSocket(address.replace(/^http/, 'ws'))
        : new WebSocket(relay.address, ['lumo-relay', `lumo-token.${relay.secret}`]);
      socket.binaryType = 'arraybuffer';
      if (kind === 'relay') socket.onopen = () => socket.send(address);
      socket.onmessage = (event) => { flowing[i] = event.data.byteLength > 0; };
      closers.push(() => socket.close());
    }
  }
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  for (const close of closers) close();
  await new Promise((resolve) => setTimeout(resolve, 500));  // the connections go before the next kind
  return flowing.filter(Boolean).length;
};
