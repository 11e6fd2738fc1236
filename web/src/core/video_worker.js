// The page's side of a video worker: a web worker that runs its own instance
// of the core and decodes the video of one player (LumoPlayerWorker.min.js).
// Calls name one of the worker's entry points and carry one byte buffer;
// each is answered once, matched by its id: with the reply bytes (null for an
// empty reply), or with a failure { reason, died } when the call failed in the
// worker or the worker is gone. Buffers are handed over, not copied, in both
// directions.

// `module` is the core's compiled WebAssembly module, shared so the worker
// neither fetches nor compiles it again; `threaded` says where the threaded
// core's glue and thread workers are when that is the core (null otherwise).
export function startVideoWorker(address, module, threaded) {
  const pending = new Map();  // call id -> { entry, answer }
  let nextId = 1;
  let failure = '';
  let worker = null;
  let ready = false;
  const created = performance.now();

  const fail = (reason) => {
    if (failure) return;
    failure = reason;
    console.warn(`LumoPlayer: ${reason}`);
    for (const { answer } of pending.values()) answer?.(null, { reason, died: true });
    pending.clear();
    worker?.terminate();
  };

  try {
    worker = new Worker(address, { name: 'LumoPlayerWorker' });
    worker.onmessage = ({ data }) => {
      if (data.failed) {
        fail(data.failed);
        return;
      }
      if ('ready' in data) {
        ready = data.ready;
        if (data.ready) console.log(`LumoPlayer: video worker ready in ${Math.round(performance.now() - created)} ms`);
        else fail('the video worker has no memory for its decoder');
        return;
      }
      const call = pending.get(data.id);
      pending.delete(data.id);
      if (data.dead) {  // the worker's core cannot go on: every call fails from here
        call?.answer?.(null, { reason: data.error, died: true });
        fail(`the video worker failed: ${data.error}`);
        return;
      }
      if (data.error) {
        call?.answer?.(null, { reason: data.error, died: false });
        return;
      }
      call?.answer?.(data.reply ? new Uint8Array(data.reply) : null);
      // Answers copy what they keep: the buffer goes back to be filled again.
      if (data.reply && worker) worker.postMessage({ spare: data.reply }, [data.reply]);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(ready ? `the video worker stopped (${event.message || 'an error'})` : `the video worker could not be loaded from ${address}`);
    };
    worker.postMessage({ module, threaded });
  } catch (error) {
    fail(`the video worker could not be started (${error.message})`);
  }

  return {
    // answer(bytes or null), or no answer wanted.
    call(entry, bytes, answer) {
      if (failure) {
        queueMicrotask(() => answer?.(null, { reason: failure, died: true }));
        return;
      }
      const id = nextId++;
      pending.set(id, { entry, answer });
      worker.postMessage({ id, entry, bytes: bytes.buffer }, [bytes.buffer]);
    },
    terminate() {
      pending.clear();
      worker?.terminate();
      worker = null;
      failure = failure || 'the video worker was ended';
    },
  };
}
