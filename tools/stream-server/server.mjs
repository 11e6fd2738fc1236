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
//          closecode=N   with drop, a WebSocket is closed with code N (and reason=TEXT)
//                        instead of dropped without a close frame
//          faults=LIST   what a real source does at given moments (epoch ms), comma-separated:
//                        stall@T+MS (nothing sent for MS, then the backlog at once),
//                        reset@T (timestamps start again at 0, headers again: a publisher restart),
//                        jump@T (timestamps three hours ahead, headers again),
//                        audiogap@T+MS, videogap@T+MS (that track sends nothing for MS),
//                        close@T (the connection drops)
//                        videoahead@T+MS (from T on, video is stamped MS ahead of audio: two
//                        clocks in one source)
//          live=1        without loop: the metadata says live (no duration), and the end of
//                        the file is a clean end of a live stream (a publisher that went away)
//          afterwards=N  HTTP: the same address asked for again is answered with status N
//                        (a camera that is offline for a moment: 404, or a server error)
//          encrypted=1   the stream encrypted with flv-encrypt and the server's --key
//
//   A file of several FLV files joined (a second file header where a tag was
//   due) is sent as it is, each later file paced as following on.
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
import { liveMetadata, parseFlv, retimed, tagKind } from './flv.mjs';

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

// One track of a looping source: its tags (headers again at each loop, no end
// of sequence), and how far its timestamps move on
// each round, which is the track's own length (its frame count times its mean
// frame step), so every round follows the last without a gap or an overlap.
function loopingTrack(tags, type) {
  const own = tags.filter((t) => t.type === type && tagKind(t) !== 'end');
  const frames = own.filter((t) => tagKind(t) === 'frame');
  const n = frames.length;
  const span = n > 1 ? ((frames[n - 1].ts - frames[0].ts) * n) / (n - 1) : 0;
  return { tags: span > 0 ? own : [], span, index: 0, round: 0 };
}

export const JUMP_MS = 3 * 3600 * 1000;  // how far a jump fault moves the timestamps

// The faults of a `faults=` list, their times made relative to `started`.
function parseFaults(text, started) {
  // An unencoded + arrives as a space.
  return (text || '').replaceAll(' ', '+').split(',').filter(Boolean).map((item) => {
    const [, kind, at, length] = item.match(/^(\w+)@(\d+)(?:\+(\d+))?$/) || [];
    return kind ? { kind, at: Number(at) - started, length: Number(length || 0) } : null;
  }).filter((f) => f && (f.kind === 'videoahead' || f.at + f.length >= 0));  // a connection made after a fault starts clean
}

// How the faults change a tag due at `at` (ms since the start): dropped, or
// its timestamp moved; whether the connection is stalled or closed at `now`.
function faultEffects(faults) {
  const active = (kind, t) => faults.some((f) => f.kind === kind && t >= f.at && t < f.at + f.length);
  return {
    skips: (type, at) => active(type === 8 ? 'audiogap' : 'videogap', at),
    // How far ahead of audio a video tag due at `at` is stamped.
    videoAhead: (type, at) => (type !== 9 ? 0
      : faults.reduce((sum, f) => (f.kind === 'videoahead' && at >= f.at ? sum + f.length : sum), 0)),
    shift: (at) => faults.reduce((sum, f) => (at < f.at ? sum : f.kind === 'reset' ? sum - f.at
      : f.kind === 'jump' ? sum + JUMP_MS : sum), 0),
    restarts: (from, to) => faults.filter((f) => (f.kind === 'reset' || f.kind === 'jump') && f.at > from && f.at <= to),
    stalled: (now) => active('stall', now),
    closes: (now) => faults.some((f) => f.kind === 'close' && now >= f.at),
  };
}

// Sends `flv` through `send` at the pace of its timestamps until `closed()`;
// `close(ended)` ends the connection, cleanly when the stream ended, abruptly
// for a drop. A looping source repeats its audio and its video each at its own
// length, as a live encoder's clock would stamp them; its metadata goes once,
// with no duration, as a live source's does.
function pace(flv, query, send, close, closed, onStart) {
  const loop = query.get('loop') === '1';
  const stall = Number(query.get('stall') || 0);
  const drop = Number(query.get('drop') || 0);
  const started = Date.now();
  onStart?.(started, query);
  const faults = faultEffects(parseFaults(query.get('faults'), started));
  const headers = flv.tags.filter((t) => tagKind(t) === 'header');
  let lastElapsed = 0;
  const first = flv.tags.length ? flv.tags[0].ts : 0;
  const live = loop || query.get('live') === '1';
  const once = { tags: loop ? flv.tags.filter((t) => t.type === 18).map(liveMetadata)
    : live ? flv.tags.map(liveMetadata) : flv.tags, span: 0, index: 0, round: 0 };
  const tracks = loop ? [once, loopingTrack(flv.tags, 8), loopingTrack(flv.tags, 9)] : [once];
  send(flv.header);
  const timer = setInterval(() => {
    const elapsed = Date.now() - started;
    if (closed()) return clearInterval(timer);
    if (drop && elapsed >= drop) {
      clearInterval(timer);
      return close();
    }
    if (stall && elapsed >= stall) return;
    if (faults.closes(elapsed)) {
      clearInterval(timer);
      return close();
    }
    if (faults.stalled(elapsed)) return;
    const due = [];
    // A restarting publisher sends its sequence headers again, stamped on its new clock.
    for (const restart of faults.restarts(lastElapsed, elapsed)) {
      for (const tag of headers) due.push({ at: restart.at, bytes: retimed(tag, faults.shift(restart.at) + restart.at - tag.ts) });
    }
    lastElapsed = elapsed;
    for (const track of tracks) {
      while (track.index < track.tags.length) {
        const tag = track.tags[track.index];
        const offset = Math.round(track.round * track.span);
        const at = (tag.pace ?? tag.ts) - first + offset;
        if (at > elapsed) break;
        if (!faults.skips(tag.type, at)) {
          due.push({ at, bytes: retimed(tag, offset + faults.shift(at) + faults.videoAhead(tag.type, at)) });
        }
        if (++track.index === track.tags.length && track.span > 0) {
          track.index = 0;
          track.round++;
        }
      }
    }
    due.sort((a, b) => a.at - b.at);
    if (due.length) send(Buffer.concat(due.map((d) => d.bytes)));
    if (tracks.every((t) => t.index === t.tags.length)) {
      clearInterval(timer);
      close(true);
    }
  }, 10);
}

// The stream routes, for this server and for the demo server: `aliases` maps a
// stream name to a fixture file that is always served looping.
export function streamRoutes({ dir, key = '', aliases = {}, onStart } = {}) {
  const folder = dir || path.join(root, 'build/fixtures');
  const cache = new Map();
  const served = new Set();  // addresses asked for before, for `afterwards`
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
      const afterwards = Number(found.query.get('afterwards') || 0);
      const again = served.has(req.url);
      served.add(req.url);
      if (afterwards && again) {
        res.writeHead(afterwards, { 'Access-Control-Allow-Origin': '*' });
        res.end('away for now\n');
        return true;
      }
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
      }, () => closed, onStart);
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
          const code = Number(found.query.get('closecode') || 0);
          if (ended) socket.close(1000, 'end of stream');
          else if (code) socket.close(code, found.query.get('reason') || '');
          else socket.terminate();
        }, () => closed, onStart);
      return true;
    },
  };
}

// `onStart(epochMs, query)` hears when each stream connection begins its
// clock, with the address's query (a benchmark tells its players apart by it);
// `aliases` as for `streamRoutes`.
export function startServer({ port = 0, dir, key = '', aliases, onStart } = {}) {
  const routes = streamRoutes({ dir, key, aliases, onStart });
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
