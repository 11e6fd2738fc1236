// A recording file as the core writes it: pieces of at most 8 KiB, in order,
// for as long as the recording runs (an hour at 8 Mbit/s is 3.6 GB). The page
// gathers them into parts of PART_BYTES. With a file stream (the file the
// person chose as the recording started, save.js) each part is written to it
// as soon as it is full, so the file grows on disk as the stream comes; the
// part is one array buffer the pieces are copied into, whose memory the
// engine's collector counts and frees once written (a Blob's data lives
// outside the page, where the collector does not see it pile up). Until the
// stream is there, and without one, the parts are Blobs; without one the
// file is the Blob of them, made without copying, and goes to a download
// when it is finished. The web view keeps that in memory (Chromium up to
// about 500 MiB of blobs in all, WebKitGTK all of it), so a download suits
// recordings of some minutes only. Beside it all, the bytes go into the
// recording's journal (journal.js), so that a page that ends mid-recording
// leaves what was written behind, up to its last second.
import { openJournal } from './journal.js';

const PART_BYTES = 1 << 20;

// `fileStream`: null, or a promise of a writable stream (or of null);
// `journal`: the recording's journal, or null for none.
export function createRecording(name, fileStream = null, journal = openJournal(name)) {
  const parts = [];  // sealed, not yet written
  let pieces = [];  // copies of the pieces while there is no file stream
  let part = null;  // the part being filled once there is one
  let gathered = 0;
  let size = 0;
  let stream = null;
  let failed = false;  // the file stream refused a write: it is broken, what follows is lost
  let written = 0;
  let writing = Promise.resolve();
  const warn = (what, error) => console.warn(`LumoPlayer: ${what} ${name} failed (${error?.message ?? error}) ` +
    `after ${written} bytes; the rest of the recording is lost`);
  // Hands the sealed parts to the file stream, one write after another.
  const drain = () => {
    while (stream && parts.length) {
      const part = parts.shift();
      writing = writing.then(() => !failed && stream.write(part)).then(() => {
        if (!failed) written += part.size ?? part.length;
      }, (error) => {
        if (!failed) warn('writing', error);
        failed = true;
      });
    }
  };
  const seal = () => {
    if (pieces.length) parts.push(new Blob(pieces));
    if (part && gathered) parts.push(part.subarray(0, gathered));
    pieces = [];
    part = null;
    gathered = 0;
    drain();
  };
  const chosen = Promise.resolve(fileStream).then((s) => {
    stream = s;
    drain();
  });
  return {
    name,
    // The file's size so far, in bytes.
    get size() { return size; },
    // Takes a copy of `bytes` (core memory is lent for the call only).
    write(bytes) {
      size += bytes.length;
      journal?.write(bytes);
      if (!stream) {
        pieces.push(bytes.slice());
        gathered += bytes.length;
        if (gathered >= PART_BYTES) seal();
        return;
      }
      if (pieces.length) seal();  // the stream came: what was gathered before goes first
      for (let at = 0; at < bytes.length;) {
        part = part || new Uint8Array(PART_BYTES);
        const taken = Math.min(bytes.length - at, PART_BYTES - gathered);
        part.set(bytes.subarray(at, at + taken), gathered);
        gathered += taken;
        at += taken;
        if (gathered === PART_BYTES) seal();
      }
    },
    // Closes the chosen file once every part is in it, or hands the whole
    // file to `save(name, blob)`. The promise settles when that is done. The
    // journal goes, unless the chosen file failed: then it is what is left
    // of the recording, saved at the next load.
    finish(save) {
      seal();
      return chosen.then(() => {
        if (!stream) return save(name, new Blob(parts, { type: 'video/mp4' }));
        // A stream that refused a write is broken: there is nothing to close.
        return writing.then(() => failed || stream.close()).then(() => !failed, (error) => {
          warn('closing', error);
          return false;
        });
      }).then((done) => journal?.finish(done === false));
    },
  };
}
