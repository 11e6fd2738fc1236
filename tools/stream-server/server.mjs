#!/usr/bin/env node
// A loopback test stream server: serves FLV files live-paced (each tag when its
// timestamp comes due, optionally looping) as HTTP-FLV (chunked) and as
// WebSocket-FLV, for tests and local demos.
//
//   node tools/stream-server/server.mjs [--port N] [--dir FOLDER] [--key KEY]
//
//   http://127.0.0.1:PORT/live/NAME.flv   and   ws://127.0.0.1:PORT/live/NAME.flv
//   query: loop=1        start again at the end (timestamps keep rising)
//          stall=MS      stop sending after MS milliseconds, keep the connection
//          drop=MS       close the connection after MS milliseconds
//          encrypted=1   the stream encrypted with flv-encrypt and the server's --key
//
// The key is read from --key or the LUMO_STREAM_KEY environment variable and is
// never printed.
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync, existsSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { parseFlv, retimed } from './flv.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function options(argv) {
  const out = { port: 0, dir: path.join(root, 'build/fixtures'), key: process.env.LUMO_STREAM_KEY || '' };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port') out.port = Number(argv[++i]);
    else if (argv[i] === '--dir') out.dir = path.resolve(argv[++i]);
    else if (argv[i] === '--key') out.key = argv[++i];
  }
  return out;
}

// Sends `flv` through `send` at the pace of its timestamps until `closed()`;
// `close(ended)` ends the connection, cleanly when the stream ended, abruptly
// for a drop.
function pace(flv, query, send, close, closed) {
  const loop = query.get('loop') === '1';
  const stall = Number(query.get('stall') || 0);
  const drop = Number(query.get('drop') || 0);
  const started = Date.now();
  const span = flv.tags.length ? flv.tags[flv.tags.length - 1].ts - flv.tags[0].ts + 40 : 0;
  let index = 0;
  let round = 0;
  send(flv.header);
  const timer = setInterval(() => {
    const elapsed = Date.now() - started;
    if (closed()) return clearInterval(timer);
    if (drop && elapsed >= drop) {
      clearInterval(timer);
      return close();
    }
    if (stall && elapsed >= stall) return;
    const parts = [];
    for (;;) {
      if (index === flv.tags.length) {
        if (!loop || !span) {
          clearInterval(timer);
          if (parts.length) send(Buffer.concat(parts));
          return close(true);
        }
        index = 0;
        round++;
      }
      const tag = flv.tags[index];
      const due = tag.ts - flv.tags[0].ts + round * span;
      if (due > elapsed) break;
      // Script tags are sent once: a looping source does not repeat its metadata.
      if (!(round > 0 && tag.type === 18)) parts.push(retimed(tag, round * span));
      index++;
    }
    if (parts.length) send(Buffer.concat(parts));
  }, 10);
}

// The stream routes, for this server and for the demo server: `aliases` maps a
// stream name to a fixture file that is always served looping.
export function streamRoutes({ dir, key = '', aliases = {} } = {}) {
  const folder = dir || path.join(root, 'build/fixtures');
  const cache = new Map();
  let scratch = null;

  function stream(name, encrypted) {
    const file = path.join(folder, path.basename(name));
    const cacheKey = `${file}|${encrypted}`;
    if (cache.has(cacheKey)) return cache.get(cacheKey);
    if (!name.endsWith('.flv') || !existsSync(file)) return null;
    let bytes = readFileSync(file);
    if (encrypted) {
      if (key.length !== 16) return null;
      scratch = scratch || mkdtempSync(path.join(os.tmpdir(), 'lumo-streams-'));
      const out = path.join(scratch, path.basename(name));
      execFileSync(path.join(root, 'build/bin/flv-encrypt'), ['--key', key, file, out]);
      bytes = readFileSync(out);
    }
    const flv = parseFlv(bytes);
    cache.set(cacheKey, flv);
    return flv;
  }

  function request(url) {
    const parsed = new URL(url, 'http://127.0.0.1');
    const match = parsed.pathname.match(/^\/live\/([^/]+)$/);
    if (!match) return null;
    let name = decodeURIComponent(match[1]);
    const query = parsed.searchParams;
    if (Object.hasOwn(aliases, name)) {
      name = aliases[name];
      query.set('loop', '1');
    }
    return { flv: stream(name, query.get('encrypted') === '1'), query };
  }

  return {
    // Answers an HTTP request; false when the path is not a stream path.
    onRequest(req, res) {
      const found = request(req.url);
      if (!found) return false;
      if (!found.flv) {
        res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
        res.end('no such stream\n');
        return true;
      }
      res.writeHead(200, { 'Content-Type': 'video/x-flv', 'Access-Control-Allow-Origin': '*',
        'Cache-Control': 'no-cache' });
      let closed = false;
      req.on('close', () => { closed = true; });
      pace(found.flv, found.query, (chunk) => res.write(chunk), (ended) => {
        closed = true;
        if (ended) res.end(); else res.destroy();
      }, () => closed);
      return true;
    },
    // Takes a WebSocket connection; false when the path is not a stream path.
    onSocket(socket, req) {
      const found = request(req.url);
      if (!found) return false;
      if (!found.flv) {
        socket.close(4404, 'no such stream');
        return true;
      }
      let closed = false;
      socket.on('close', () => { closed = true; });
      pace(found.flv, found.query, (chunk) => socket.send(chunk, { binary: true }),
        (ended) => {
          closed = true;
          if (ended) socket.close(1000, 'end of stream'); else socket.terminate();
        }, () => closed);
      return true;
    },
  };
}

export function startServer({ port = 0, dir, key = '' } = {}) {
  const routes = streamRoutes({ dir, key });
  const server = http.createServer((req, res) => {
    if (routes.onRequest(req, res)) return;
    res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
    res.end('no such stream\n');
  });
  const sockets = new WebSocketServer({ server });
  sockets.on('connection', (socket, req) => {
    if (!routes.onSocket(socket, req)) socket.close(4404, 'no such stream');
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const actual = server.address().port;
      resolve({ port: actual, http: `http://127.0.0.1:${actual}`, ws: `ws://127.0.0.1:${actual}`,
        close: () => { sockets.close(); server.closeAllConnections(); server.close(); } });
    });
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const opts = options(process.argv.slice(2));
  startServer(opts).then((s) => {
    console.log(`stream server: ${s.http}/live/NAME.flv and ${s.ws}/live/NAME.flv (files from ${opts.dir})`);
  });
}
