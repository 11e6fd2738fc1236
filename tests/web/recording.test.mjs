// The page's side of a recording (web/src/io/recording.js): the core's
// pieces reach the chosen file in order, part by part, whether the file
// stream is there at once, comes later (the person still choosing) or never
// (a download of the whole); a write the file refuses is said.
// The file stream is a real WritableStream of node's web streams.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRecording } from '../../web/src/io/recording.js';

const PIECE = 8192;
const MiB = 1 << 20;

// `count` pieces as the core sends them: 8 KiB, or shorter where a fragment
// ends; each filled with its number.
const SIZES = [PIECE, PIECE, 5003, PIECE, 777];
const piecesOf = (count) => Array.from({ length: count }, (_, i) => new Uint8Array(SIZES[i % SIZES.length]).fill(i & 255));
const joined = (list) => Buffer.concat(list.map((p) => Buffer.from(p)));

// A file stream as the web view's writable stream offers it: write and close.
function fileStream({ failAt = Infinity } = {}) {
  const file = { parts: [], closed: false };
  const writer = new WritableStream({
    async write(chunk) {
      if (file.parts.length === failAt) throw new Error('no space left on the device');
      file.parts.push(Buffer.from(chunk instanceof Blob ? await chunk.arrayBuffer() : chunk));
    },
    close() { file.closed = true; },
  }).getWriter();
  return { file, stream: { write: (chunk) => writer.write(chunk), close: () => writer.close() } };
}

test('the pieces reach the chosen file in order, part by part, however soon the file is there', async () => {
  const pieces = piecesOf(900);  // a little over 5 MiB
  for (const arrives of ['at once', 'after 3 MiB', 'never']) {
    const { file, stream } = fileStream();
    let choose;
    const chosen = arrives === 'at once' ? Promise.resolve(stream) : new Promise((resolve) => { choose = resolve; });
    const recording = createRecording('clip.mp4', chosen);
    if (arrives === 'at once') await chosen;  // the stream is there before the first piece
    const saved = [];
    pieces.forEach((piece, i) => {
      recording.write(piece);
      if (i === 500 && arrives === 'after 3 MiB') choose(stream);
    });
    if (arrives === 'never') choose(null);
    await recording.finish((name, blob) => saved.push({ name, blob }));
    assert.equal(recording.size, joined(pieces).length, arrives);
    if (arrives === 'never') {
      assert.deepEqual(file.parts, [], arrives);
      assert.equal(saved.length, 1, `${arrives}: saved as a download`);
      assert.equal(saved[0].name, 'clip.mp4');
      assert.equal(saved[0].blob.type, 'video/mp4');
      assert.ok(joined(pieces).equals(Buffer.from(await saved[0].blob.arrayBuffer())), `${arrives}: the whole file`);
    } else {
      assert.deepEqual(saved, [], `${arrives}: no download`);
      assert.ok(file.closed, `${arrives}: the file is closed`);
      assert.ok(joined(file.parts).equals(joined(pieces)), `${arrives}: every byte, in order`);
      assert.ok(file.parts.length >= 5 && file.parts.every((p) => p.length <= MiB + PIECE),
        `${arrives}: parts of about 1 MiB: ${file.parts.map((p) => p.length)}`);
      if (arrives === 'at once') {
        assert.ok(file.parts.slice(0, -1).every((p) => p.length === MiB), `whole MiB but the last: ${file.parts.map((p) => p.length)}`);
      }
    }
  }
});

test('a write the file refuses is said once; nothing more is written, nor downloaded', async (t) => {
  const said = [];
  t.mock.method(console, 'warn', (line) => said.push(line));
  const { file, stream } = fileStream({ failAt: 2 });
  const chosen = Promise.resolve(stream);
  const recording = createRecording('clip.mp4', chosen);
  await chosen;
  const saved = [];
  for (const piece of piecesOf(900)) recording.write(piece);
  await recording.finish(() => saved.push('download'));
  assert.equal(file.parts.length, 2);
  assert.deepEqual(said, [`LumoPlayer: writing clip.mp4 failed (no space left on the device) after ${2 * MiB} bytes; ` +
    'the rest of the recording is lost']);
  assert.deepEqual(saved, [], 'what follows is not turned into a download');
});

// The journal (what survives a page that ends mid-recording) gets every byte
// in order; it goes once the file is complete, and stays (to be saved at the
// next load) when the chosen file failed.
test('the journal gets every byte; it goes when the file is complete and stays when the file failed', async (t) => {
  t.mock.method(console, 'warn', () => {});
  for (const { into, failAt, kept } of [
    { into: 'the chosen file', failAt: Infinity, kept: false },
    { into: 'a download', failAt: Infinity, kept: false },
    { into: 'a chosen file that fails', failAt: 2, kept: true },
  ]) {
    const journal = { bytes: [], finished: [], write(b) { this.bytes.push(Buffer.from(b)); }, finish(keep) { this.finished.push(keep); } };
    const { stream } = fileStream({ failAt });
    const chosen = Promise.resolve(into === 'a download' ? null : stream);
    const recording = createRecording('clip.mp4', chosen, journal);
    await chosen;
    const pieces = piecesOf(400);
    for (const piece of pieces) recording.write(piece);
    await recording.finish(() => {});
    assert.ok(Buffer.concat(journal.bytes).equals(joined(piecesOf(400))), `${into}: every byte, in order`);
    assert.deepEqual(journal.finished, [kept], into);
  }
});
