// The host interface of the media core has one list: the host_ functions that
// core/base/host.h declares. Those the WebAssembly build defines itself
// (core/wasm/html5_host.cpp, over the toolchain's HTML5 and GL layer) and the
// native-only wall clock aside, every one is a module import. From the list
// this script makes, at build time, the Emscripten library of those imports
// and a module naming them for the player script, and it checks the hand-kept
// hosts against it: the player script's host (web/src/core/core.js) answers
// every import and nothing else, the video worker's (web/src/core/worker.js)
// nothing else, and the unit tests' fake host (tests/unit/core/fake_host.cpp)
// defines nothing else (the native link already fails on a missing one).
//   node scripts/host-interface.mjs OUT_DIR   writes host_library.js and host_imports.mjs
//   node scripts/host-interface.mjs --check   only checks
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const read = (file) => readFileSync(path.join(root, file), 'utf8');
const NATIVE_ONLY = new Set(['host_wall_clock_ms']);

const unique = (names) => [...new Set(names)];
const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');

// Function names declared (host.h) or defined (a .cpp) at the start of a line.
export function cFunctions(text) {
  const names = [];
  for (const m of withoutComments(text).matchAll(/^[A-Za-z_][\w\s*]*?\b(host_\w+)\s*\(/gm)) names.push(m[1]);
  return unique(names);
}

// The host_ keys of the object literal that follows `marker` in a script.
export function hostKeys(text, marker) {
  const at = text.indexOf(marker);
  if (at < 0) return null;
  let depth = 0;
  let end = at + marker.length - 1;
  for (let i = end; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) { end = i; break; }
  }
  const body = withoutComments(text.slice(at + marker.length - 1, end + 1));
  const keys = [];
  for (const m of body.matchAll(/(?:^|[{,])\s*(host_\w+)\s*(?::|\()/gm)) keys.push(m[1]);
  return unique(keys);
}

export function hostInterface(files = { header: read('core/base/host.h'), html5: read('core/wasm/html5_host.cpp') }) {
  const declared = cFunctions(files.header);
  const defined = new Set(cFunctions(files.html5));
  return { declared, imports: declared.filter((name) => !defined.has(name) && !NATIVE_ONLY.has(name)) };
}

// What is wrong with the hosts against the list, as lines; none when all agree.
export function problems({ header = read('core/base/host.h'), html5 = read('core/wasm/html5_host.cpp'),
  page = read('web/src/core/core.js'), worker = read('web/src/core/worker.js'),
  fake = read('tests/unit/core/fake_host.cpp') } = {}) {
  const { declared, imports } = hostInterface({ header, html5 });
  const out = [];
  const known = new Set(declared);
  const pageKeys = hostKeys(page, 'const host = {');
  if (!pageKeys) out.push('web/src/core/core.js: no `const host = {` object');
  for (const name of imports) if (pageKeys && !pageKeys.includes(name)) out.push(`web/src/core/core.js: the host does not answer ${name}`);
  for (const name of pageKeys || []) if (!imports.includes(name)) out.push(`web/src/core/core.js: ${name} is no import of the core (core/base/host.h)`);
  for (const name of hostKeys(worker, 'partialHost({') || []) {
    if (!imports.includes(name)) out.push(`web/src/core/worker.js: ${name} is no import of the core (core/base/host.h)`);
  }
  for (const name of cFunctions(fake)) if (!known.has(name)) out.push(`tests/unit/core/fake_host.cpp: ${name} is not declared in core/base/host.h`);
  return out;
}

function main() {
  const found = problems();
  if (found.length) {
    console.error(`host interface: the hosts disagree with core/base/host.h:\n  ${found.join('\n  ')}`);
    process.exit(1);
  }
  if (process.argv[2] === '--check') return;
  const out = process.argv[2];
  if (!out) throw new Error('usage: node scripts/host-interface.mjs OUT_DIR | --check');
  const { imports } = hostInterface();
  mkdirSync(out, { recursive: true });
  const template = read('core/wasm/host_library.js');
  writeFileSync(path.join(out, 'host_library.js'), template.replace('HOST_IMPORTS', JSON.stringify(imports)));
  writeFileSync(path.join(out, 'host_imports.mjs'),
    `// Made by scripts/host-interface.mjs from core/base/host.h: the core's host imports.\nexport const HOST_IMPORTS = ${JSON.stringify(imports)};\n`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
