// The page's side of a video worker: a web worker that runs its own instance
// of the core and decodes the video of one player (LumoPlayerWorker.min.js).
// Calls name one of the worker's entry points and carry one byte buffer;
// replies come back in call order. Buffers are handed over, not copied, in
// both directions.

// What a call gets when the worker cannot answer it: the decoder's opening
// fails with a reason, every other call gets an empty reply.
function unanswered(entry, reason) {
  if (entry !== 'open_video_codec') return null;
  return new TextEncoder().encode(`${reason}\0`);
}

// `module` is the core's compiled WebAssembly module, shared so the worker
// neither fetches nor compiles it again; `threaded` says where the threaded
// core's glue and thread workers are when that is the core (null otherwise).
export function startVideoWorker(address, module, threaded) {
  const pending = new Map();  // call id -> { entry, answer }
  let nextId = 1;
  let failure = '';
  let worker = null;
  const created = performance.now();

  const fail = (reason) => {
    if (failure) return;
    failure = reason;
    console.warn(`LumoPlayer: ${reason}`);
    for (const { entry, answer } of pending.values()) answer?.(unanswered(entry, reason));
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
        if (data.ready) console.log(`LumoPlayer: video worker ready in ${Math.round(performance.now() - created)} ms`);
        else fail('the video worker has no memory for its decoder');
        return;
      }
      const call = pending.get(data.id);
      pending.delete(data.id);
      call?.answer?.(data.reply ? new Uint8Array(data.reply) : null);
      // Answers copy what they keep: the buffer goes back to be filled again.
      if (data.reply && worker) worker.postMessage({ spare: data.reply }, [data.reply]);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(`the video worker could not be loaded from ${address}`);
    };
    worker.postMessage({ module, threaded });
  } catch (error) {
    fail(`the video worker could not be started (${error.message})`);
  }

  return {
    // answer(bytes or null), or no answer wanted.
    call(entry, bytes, answer) {
      if (failure) {
        queueMicrotask(() => answer?.(unanswered(entry, failure)));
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
