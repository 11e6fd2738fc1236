// A recording file as the core writes it: pieces of at most 8 KiB, in order,
// for as long as the recording runs (an hour at 8 Mbit/s is 3.6 GB). The page
// keeps no more than one part of them in JavaScript memory: every PART_BYTES
// the gathered pieces become a Blob. With a file stream (the file the person
// chose as the recording started, save.js) each Blob is written to it as soon
// as it is sealed, so the file grows on disk as the stream comes. Without one
// the file is the Blob of those Blobs, made without copying them, and goes to
// a download when it is finished; the web view keeps that in memory (Chromium
// up to about 500 MiB of blobs in all, WebKitGTK all of it), so a download
// suits recordings of some minutes only.
const PART_BYTES = 1 << 20;

// `fileStream`: null, or a promise of a writable stream (or of null).
export function createRecording(name, fileStream = null) {
  const blobs = [];
  let pieces = [];
  let gathered = 0;
  let size = 0;
  let stream = null;
  let failed = false;  // the file stream refused a write: what follows is lost, the file ends there
  let written = 0;
  let writing = Promise.resolve();
  const warn = (what, error) => console.warn(`LumoPlayer: ${what} ${name} failed (${error?.message ?? error}); ` +
    `the file ends at byte ${written}`);
  // Hands the sealed Blobs to the file stream, one write after another.
  const drain = () => {
    while (stream && blobs.length) {
      const blob = blobs.shift();
      writing = writing.then(() => !failed && stream.write(blob)).then(() => { if (!failed) written += blob.size; }, (error) => {
        if (!failed) warn('writing', error);
        failed = true;
      });
    }
  };
  const chosen = Promise.resolve(fileStream).then((s) => {
    stream = s;
    drain();
  });
  const seal = () => {
    if (pieces.length) blobs.push(new Blob(pieces));
    pieces = [];
    gathered = 0;
    drain();
  };
  return {
    name,
    // The file's size so far, in bytes.
    get size() { return size; },
    // Takes a copy of `bytes` (core memory is lent for the call only).
    write(bytes) {
      pieces.push(bytes.slice());
      gathered += bytes.length;
      size += bytes.length;
      if (gathered >= PART_BYTES) seal();
    },
    // Closes the chosen file once every part is in it, or hands the whole
    // file to `save(name, blob)`. The promise settles when that is done.
    finish(save) {
      seal();
      return chosen.then(() => writing).then(() => {
        if (!stream) return save(name, new Blob(blobs, { type: 'video/mp4' }));
        return stream.close().catch((error) => warn('closing', error));  // keeps what was written
      });
    },
  };
}
