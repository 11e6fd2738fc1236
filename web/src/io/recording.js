// A recording file as the core writes it: pieces of at most 8 KiB, in order,
// for as long as the recording runs (an hour at 8 Mbit/s is 3.6 GB). The page
// keeps no more than one part of them in JavaScript memory: every PART_BYTES
// the gathered pieces become a Blob, which the web view may keep outside the
// page's heap (Chromium moves large blob data to disk), and the file is the
// Blob of those Blobs, made without copying them, when it is finished.
const PART_BYTES = 1 << 20;

export function createRecording(name) {
  const blobs = [];
  let pieces = [];
  let gathered = 0;
  let size = 0;
  const seal = () => {
    if (pieces.length) blobs.push(new Blob(pieces));
    pieces = [];
    gathered = 0;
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
    // Hands the whole file to `save(name, blob)`.
    finish(save) {
      seal();
      save(name, new Blob(blobs, { type: 'video/mp4' }));
    },
  };
}
