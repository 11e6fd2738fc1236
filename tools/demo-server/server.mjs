#!/usr/bin/env node
// A local demo server: what the demo pages expect of theirs, over TLS on one
// port — the demo streams "/live/tcl_264.flv" and "/live/bbb.flv" (looping
// fixtures), every other fixture as the stream server serves it, and the chat
// rooms "/chatdemo/NAME.chat".
//
//   node tools/demo-server/server.mjs [--port 8443] [--host 127.0.0.1]
//        [--cert FILE --cert-key FILE] [--dir FOLDER] [--key KEY]
//
// Without --cert a self-signed certificate for localhost and 127.0.0.1 is made
// once with openssl into build/demo-cert/ and reused.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { streamRoutes } from '../stream-server/server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const DEMO_STREAMS = { 'tcl_264.flv': 'quads_aac.flv', 'bbb.flv': 'h264_aac.flv' };
const CHAT_PATH = /^\/chatdemo\/([a-z0-9]{1,32})\.chat$/;
const MAX_MESSAGE = 64 * 1024;

// The certificate for local use; made once, kept beside the build.
export function selfSignedCertificate(folder = path.join(root, 'build/demo-cert')) {
  const cert = path.join(folder, 'cert.pem');
  const key = path.join(folder, 'key.pem');
  if (!existsSync(cert) || !existsSync(key)) {
    mkdirSync(folder, { recursive: true });
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '3650',
      '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1',
      '-keyout', key, '-out', cert], { stdio: 'ignore' });
  }
  return { cert, key };
}

// One room for every chat connection: each line goes to everybody, the
// sender included, with the name from the connection address as `from`.
function chatRoom() {
  const members = new Set();
  const broadcast = (message) => {
    const text = JSON.stringify(message);
    for (const member of members) if (member.readyState === member.OPEN) member.send(text);
  };
  return (socket, name) => {
    members.add(socket);
    broadcast({ type: 'join', payload: '', header: '', from: name });
    socket.on('message', (data, binary) => {
      if (binary) return;
      let message;
      try {
        message = JSON.parse(String(data));
      } catch {
        return;
      }
      if (!message || message.type !== 'chat' || typeof message.payload !== 'string' || !message.payload) return;
      broadcast({ type: 'chat', payload: message.payload,
        header: typeof message.header === 'string' ? message.header : '', from: name });
    });
    socket.on('close', () => {
      members.delete(socket);
      broadcast({ type: 'leave', payload: '', header: '', from: name });
    });
  };
}

export function startDemoServer({ port = 8443, host = '127.0.0.1', cert, certKey, dir, key = '' } = {}) {
  const tls = cert && certKey ? { cert, key: certKey } : selfSignedCertificate();
  const routes = streamRoutes({ dir, key, aliases: DEMO_STREAMS });
  const join = chatRoom();
  const server = https.createServer({ cert: readFileSync(tls.cert), key: readFileSync(tls.key) }, (req, res) => {
    if (routes.onRequest(req, res)) return;
    res.writeHead(404);
    res.end('not found\n');
  });
  const sockets = new WebSocketServer({ server, maxPayload: MAX_MESSAGE });
  sockets.on('connection', (socket, req) => {
    const chat = new URL(req.url, 'https://localhost').pathname.match(CHAT_PATH);
    if (chat) join(socket, chat[1]);
    else if (!routes.onSocket(socket, req)) socket.close(4404, 'not found');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      resolve({ port: server.address().port, certificate: tls.cert,
        close: () => { sockets.close(); server.closeAllConnections(); server.close(); } });
    });
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const opts = { key: process.env.LUMO_STREAM_KEY || '' };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
    if (!['port', 'host', 'cert', 'certKey', 'dir', 'key'].includes(name)) throw new Error(`unknown option ${argv[i]}`);
    opts[name] = name === 'port' ? Number(argv[++i]) : argv[++i];
  }
  startDemoServer(opts).then((s) => {
    console.log(`demo server: wss://localhost:${s.port}/live/bbb.flv, /live/tcl_264.flv, /chatdemo/NAME.chat ` +
      `(certificate ${s.certificate})`);
  }, (error) => {
    console.error(`demo server: ${error.message}`);
    process.exit(1);
  });
}
