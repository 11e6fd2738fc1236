// Typed errors in the player script: each cause the loader meets becomes the
// record a page switches on, and the table's codes are the core's own.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { WebSocket, WebSocketServer } from 'ws';
import { ERRORS, errorFromCode, typedError } from '../../web/src/base/errors.js';
import { createLoader } from '../../web/src/io/loader.js';

globalThis.WebSocket ??= WebSocket;  // older node has none of its own

const header = fs.readFileSync(new URL('../../core/format/results.h', import.meta.url), 'utf8');

test('every typed error has the code the core gives its cause', () => {
  const names = {
    loaderFailed: 'kLpLoaderFailed', connectionRefused: 'kLpConnectionRefused', connectionLost: 'kLpConnectionLost',
    streamEnded: 'kLpStreamEnded', httpStatus: 'kLpHttpStatus', badAddress: 'kLpBadAddress',
    liveEnded: 'kLpLiveEnded', decoderFailed: 'kLpDecoderFailed', badKey: 'kLpBadKey', clocksApart: 'kLpClocksApart',
    queueFull: 'kLpQueueFull',
    outOfMemory: 'kLpOutOfMemory', coreLoadFailed: 'kLpCoreLoadFailed', notFlv: 'kLpNotFlvStream',
    videoStalled: 'kLpVideoStalled', audioStalled: 'kLpAudioStalled', workerFailed: 'kLpWorkerFailed',
    feedUnsupported: 'kLpFeedUnsupported',
  };
  assert.deepEqual(Object.keys(ERRORS).sort(), Object.keys(names).sort());
  for (const [detail, name] of Object.entries(names)) {
    const value = header.match(new RegExp(`\\b${name} = (-?\\d+)`));
    assert.ok(value, `${name} in results.h`);
    assert.equal(ERRORS[detail].code, Number(value[1]), detail);
    assert.deepEqual(errorFromCode(Number(value[1]), 'why'), typedError(detail, 'why'));
  }
  assert.equal(errorFromCode(-3, 'why').detail, 'loaderFailed', 'a code no table has');
  const http404 = errorFromCode(ERRORS.httpStatus.code, 'HTTP 404 Not Found', 404);
  assert.deepEqual({ ...http404 },
    { type: 'network', detail: 'httpStatus', message: 'HTTP 404 Not Found', fatal: true, status: 404 });
  assert.deepEqual({ ...typedError('badKey', 'is the key right?') },
    { type: 'decryption', detail: 'badKey', message: 'is the key right?', fatal: false });
  assert.deepEqual({ ...errorFromCode(-16, 'the stream ended') },
    { type: 'network', detail: 'liveEnded', message: 'the stream ended', fatal: true });
  assert.deepEqual({ ...errorFromCode(-26, 'video is stamped 10.0 s ahead of audio') },
    { type: 'media', detail: 'clocksApart', message: 'video is stamped 10.0 s ahead of audio', fatal: false });
});

// A loader opened on `address`; resolves with its one error and the chunks before it.
function load(address, websocket) {
  return new Promise((resolve) => {
    const chunks = [];
    const loader = createLoader({ onChunk: (c) => chunks.push(c), onError: (error) => resolve({ error, chunks }) });
    loader.open(address, websocket);
  });
}

test('the loader names each cause of a failure', async (t) => {
  const server = http.createServer((request, response) => {
    if (request.url === '/missing') {
      response.writeHead(404, 'Not Found');
      response.end();
    } else if (request.url === '/ends') {
      response.end('FLV');
    } else if (request.url === '/cut') {
      response.write('FLV');
      setTimeout(() => request.socket.destroy(), 50);
    }
  });
  const sockets = new WebSocketServer({ server });
  sockets.on('connection', (socket, request) => {
    socket.send(Buffer.from('FLV'));
    if (request.url === '/ends') setTimeout(() => socket.close(1000), 50);
    else setTimeout(() => socket.close(1011, 'publisher gone'), 50);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { sockets.close(); server.close(); });
  const { port } = server.address();
  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const refusedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));

  const cases = [
    [`http://127.0.0.1:${port}/missing`, false, { type: 'network', detail: 'httpStatus', status: 404, message: 'HTTP 404 Not Found' }],
    [`http://127.0.0.1:${port}/ends`, false, { type: 'network', detail: 'streamEnded', message: 'the stream ended' }],
    [`http://127.0.0.1:${port}/cut`, false, { type: 'network', detail: 'connectionLost', message: 'connection lost' }],
    [`http://127.0.0.1:${refusedPort}/live.flv`, false, { type: 'network', detail: 'connectionRefused', message: 'connection refused' }],
    [`ws://127.0.0.1:${port}/ends`, true, { type: 'network', detail: 'streamEnded', message: 'the stream ended' }],
    [`ws://127.0.0.1:${port}/drops`, true, { type: 'network', detail: 'connectionLost', message: 'connection lost: publisher gone' }],
    [`ws://127.0.0.1:${refusedPort}/live.flv`, true, { type: 'network', detail: 'connectionRefused', message: 'connection refused' }],
    ['ws://bad address', true, { type: 'network', detail: 'badAddress' }],
  ];
  for (const [address, websocket, expected] of cases) {
    const { error } = await load(address, websocket);
    for (const [key, value] of Object.entries(expected)) assert.equal(error[key], value, `${address}: ${key}`);
    assert.equal(error.fatal, true, address);
  }
});
