// The bundle server under a flood from one local user: 800 request heads that
// never end, 20 heads sent a byte every 2 s, and 60 requests for the largest
// bundle file whose answers are never read, all held at once for a while.
// For each program it prints the server's threads and resident memory before
// and under the flood, whether it still answers a page meanwhile, and whether
// it survives the same flood under an address-space limit (ulimit -v).
//   node bench/flood/run.mjs [--program build/bin/bundle-server] [--before OLDER_PROGRAM]
//                            [--limit-mb 1536] [--hold-s 12] [--out FILE]
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { option, say, saveReport } from '../lib/report.mjs';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const HALF_OPEN = 800;
const DRIPPING = 20;
const SLOW_READERS = 60;
const holdMs = Number(option('hold-s', '12')) * 1000;
const limitMb = Number(option('limit-mb', '1536'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The largest file of the bundle's web folder, as a request path.
function largestFile() {
  const dist = path.join(root, 'web/dist');
  let best = { size: -1, name: '' };
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const file = path.join(folder, name);
      const info = statSync(file);
      if (info.isDirectory()) walk(file);
      else if (info.size > best.size) best = { size: info.size, name: path.relative(dist, file) };
    }
  };
  walk(dist);
  return best;
}

function status(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1]);
    return { threads: field('Threads'), rssMb: field('VmRSS') / 1024 };
  } catch {
    return null;  // gone
  }
}

async function startServer(program, limitKb) {
  const command = limitKb ? `ulimit -v ${limitKb} && exec "$0" --port 0` : 'exec "$0" --port 0';
  const child = spawn('bash', ['-c', command, program], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal || `exit ${code}`)));
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d; });
  const origin = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(String(d).trim()));
    child.exited.then((how) => reject(new Error(`${program} ended at start (${how})`)));
  });
  return { child, port: Number(new URL(origin).port) };
}

function connect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => resolve(socket));
    socket.on('error', () => resolve(socket));
  });
}

// One whole GET of /index.html: its status line, or why there is none.
function fetchPage(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => { socket.destroy(); resolve('no answer in 10 s'); }, 10000);
    socket.on('connect', () => socket.write(`GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`));
    socket.on('data', (d) => { text += d; });
    socket.on('error', (e) => { clearTimeout(timer); resolve(e.code || e.message); });
    socket.on('close', () => { clearTimeout(timer); resolve(text.split('\r\n')[0] || 'closed without an answer'); });
  });
}

async function flood(program, limitKb, big) {
  const { child, port } = await startServer(program, limitKb);
  await fetchPage(port);  // the server has served once
  await sleep(300);
  const before = status(child.pid);
  const sockets = [];
  const head = `GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`;
  for (let i = 0; i < HALF_OPEN; i++) {
    const s = await connect(port);
    s.on('error', () => {});
    s.write(head);
    sockets.push(s);
  }
  const dripping = [];
  for (let i = 0; i < DRIPPING; i++) {
    const s = await connect(port);
    s.on('error', () => {});
    dripping.push(s);
    sockets.push(s);
  }
  let at = 0;
  const drip = setInterval(() => {
    const byte = at < head.length ? head[at] : 'x';
    at++;
    for (const s of dripping) if (!s.destroyed) s.write(byte);
  }, 2000);
  for (let i = 0; i < SLOW_READERS; i++) {
    const s = await connect(port);
    s.on('error', () => {});
    s.pause();  // never read: the answer stays with the server
    s.write(`GET /${big.name} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    sockets.push(s);
  }
  // Sample while the flood is held: the highest counts are what it costs.
  let peak = { threads: before?.threads ?? 0, rssMb: before?.rssMb ?? 0 };
  const until = Date.now() + holdMs;
  while (Date.now() < until && status(child.pid)) {
    const now = status(child.pid);
    if (now) peak = { threads: Math.max(peak.threads, now.threads), rssMb: Math.max(peak.rssMb, now.rssMb) };
    await sleep(250);
  }
  const page = status(child.pid) ? await fetchPage(port) : 'the server had ended';
  clearInterval(drip);
  const alive = status(child.pid) !== null;
  for (const s of sockets) s.destroy();
  const how = alive ? 'alive' : `ended (${await child.exited})`;
  child.kill();
  const reason = child.stderrText.trim().split('\n').filter(Boolean).slice(-1)[0] || '';
  return { before, peak, page, how, reason };
}

const fmt = (s) => (s ? `${s.threads} threads, ${s.rssMb.toFixed(0)} MB resident` : 'n/a');

const big = largestFile();
const programs = [];
const before = option('before', '');
if (before) programs.push(['before', before]);
programs.push(['this build', option('program', path.join(root, 'build/bin/bundle-server'))]);
say(`flood: ${HALF_OPEN} unfinished heads, ${DRIPPING} heads at a byte per 2 s, ${SLOW_READERS} unread answers of /${big.name} (${(big.size / 1048576).toFixed(1)} MiB), held ${holdMs / 1000} s`);
for (const [label, program] of programs) {
  const free = await flood(program, 0, big);
  say(`${label}: idle ${fmt(free.before)}; under the flood at most ${fmt(free.peak)}; a page meanwhile: ${free.page}; the server: ${free.how}`);
  const limited = await flood(program, limitMb * 1024, big);
  say(`${label}: under ulimit -v ${limitMb} MB: at most ${fmt(limited.peak)}; a page meanwhile: ${limited.page}; the server: ${limited.how}${limited.reason && limited.how !== 'alive' ? ` (${limited.reason})` : ''}`);
}
saveReport();
