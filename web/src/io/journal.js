// A recording's journal: the bytes of the file as they come, written in place
// into a file of the origin's private file system by a small worker (only a
// worker may write such a file synchronously, and only such writes land in
// the file at once). It is what survives when the page ends mid-recording: a
// save picker's file stream keeps what it is given aside until it is closed,
// and a download exists only once the recording is finished. A recording
// that finishes removes its journal; one a page left behind is saved as a
// download ("NAME (recovered).mp4") the next time the player script loads in
// a page of this origin, and removed at the load after that.
// Where the web view has no such files, there is no journal and nothing else
// changes.
const FOLDER = 'lumo-recordings';
const OFFERED_KEY = 'lumo-recordings-offered';
// Bytes are handed to the worker in batches of this size, or after FLUSH_MS.
const BATCH_BYTES = 256 * 1024;
const FLUSH_MS = 1000;

const WORKER_SOURCE = `
let folder = null;
let file = null;
let at = 0;
let steps = Promise.resolve();
const open = async () => {
  folder = folder || await (await navigator.storage.getDirectory()).getDirectoryHandle('${FOLDER}', { create: true });
  return folder;
};
const step = async (m) => {
  if (m.open) {
    const handle = await (await open()).getFileHandle(m.open, { create: true });
    file = await handle.createSyncAccessHandle();
    file.truncate(0);
    at = 0;
  } else if (m.bytes) {
    try {
      at += file.write(new Uint8Array(m.bytes, 0, m.length), { at });
      file.flush();
    } finally {
      postMessage({ spare: m.bytes }, [m.bytes]);  // the page fills it again
    }
  } else if (m.close) {
    file?.close();
    file = null;
    if (m.remove) await (await open()).removeEntry(m.close);
    postMessage({ closed: true });
  } else if (m.free) {
    // The journals no page writes now: one another page records into is locked.
    const free = [];
    for await (const [name, handle] of (await open()).entries()) {
      try {
        (await handle.createSyncAccessHandle()).close();
        free.push(name);
      } catch {}
    }
    postMessage({ free });
  } else if (m.remove) {
    await (await open()).removeEntry(m.remove).catch(() => {});
  } else if (m.done) {
    postMessage({ done: true });  // every step sent before it has run
  }
};
onmessage = ({ data }) => {
  steps = steps.then(() => step(data)).catch((error) => postMessage({ error: String(error && error.message || error) }));
};
`;

function startWorker() {
  if (typeof Worker !== 'function' || !navigator.storage?.getDirectory) return null;
  try {
    return new Worker(URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' })));
  } catch {
    return null;  // a policy that allows no such worker: no journal
  }
}

// The journal of the recording `name`, or null where there can be none.
// write() takes a copy (into one of a few buffers that go back and forth to
// the worker); finish(keep) ends it and resolves once the worker is
// done: removed, or kept (keep) for the next load to save.
export function openJournal(name) {
  const worker = startWorker();
  if (!worker) return null;
  const entry = `${Date.now()}-${Math.random().toString(36).slice(2, 8)}-${name}`;
  let batch = null;  // the buffer being filled, BATCH_BYTES long
  let filled = 0;
  const spares = [];  // buffers the worker has written and handed back
  let broken = false;
  let closed = null;
  worker.onmessage = ({ data }) => {
    if (data.spare) spares.push(data.spare);
    if (data.error && !broken) {
      broken = true;
      console.warn(`LumoPlayer: the journal of ${name} stopped (${data.error}); the recording goes on`);
    }
    if (data.closed || data.error) closed?.();  // a close that failed ends it too
  };
  worker.postMessage({ open: entry });
  const flush = () => {
    if (!filled) return;
    const { buffer } = batch;
    worker.postMessage({ bytes: buffer, length: filled }, [buffer]);
    batch = null;
    filled = 0;
  };
  const timer = setInterval(flush, FLUSH_MS);
  return {
    write(bytes) {
      for (let at = 0; !broken && at < bytes.length;) {
        batch = batch || new Uint8Array(spares.pop() || new ArrayBuffer(BATCH_BYTES));
        const taken = Math.min(bytes.length - at, BATCH_BYTES - filled);
        batch.set(bytes.subarray(at, at + taken), filled);
        filled += taken;
        at += taken;
        if (filled === BATCH_BYTES) flush();
      }
    },
    finish(keep = false) {
      clearInterval(timer);
      flush();
      return new Promise((resolve) => {
        closed = resolve;
        worker.postMessage({ close: entry, remove: !keep });
      }).then(() => worker.terminate());
    },
  };
}

const recoveredName = (entry) => {
  const name = entry.split('-').slice(2).join('-') || 'record.mp4';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)} (recovered)${name.slice(dot)}` : `${name} (recovered)`;
};

// Saves, through `save(name, file)`, the journals pages of this origin left
// behind, and removes those offered at the load before. Resolves to the
// names saved.
export async function recoverJournals(save) {
  // Most pages never recorded: without journals no worker is started.
  let folder = null;
  const entries = [];
  try {
    folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(FOLDER);
    for await (const name of folder.keys()) entries.push(name);
  } catch {
    return [];  // no such folder, or no private files here
  }
  const worker = entries.length ? startWorker() : null;
  if (!worker) return [];
  try {
    const free = await new Promise((resolve) => {
      worker.onmessage = ({ data }) => resolve(data.free || []);
      worker.postMessage({ free: true });
    });
    let offered = [];
    try {
      offered = JSON.parse(localStorage.getItem(OFFERED_KEY) || '[]');
    } catch {}
    const saved = [];
    const nowOffered = [];
    for (const entry of free) {
      if (offered.includes(entry)) {
        worker.postMessage({ remove: entry });
        continue;
      }
      const file = await (await folder.getFileHandle(entry)).getFile();
      if (file.size === 0) {
        worker.postMessage({ remove: entry });
        continue;
      }
      const name = recoveredName(entry);
      save(name, file);
      saved.push(name);
      nowOffered.push(entry);
    }
    localStorage.setItem(OFFERED_KEY, JSON.stringify(nowOffered));
    if (saved.length) console.warn(`LumoPlayer: a recording a page left unfinished is saved: ${saved.join(', ')}`);
    await new Promise((resolve) => {  // the removals queued in the worker
      worker.onmessage = () => resolve();
      worker.postMessage({ done: true });
    });
    return saved;
  } catch (error) {
    console.warn(`LumoPlayer: recordings left unfinished could not be read (${error?.message ?? error})`);
    return [];
  } finally {
    worker.terminate();
  }
}
