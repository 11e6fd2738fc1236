// Loads the built WebAssembly core in node with the same glue the player script bundles.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { partialHost } from '../../web/src/core/host_imports.js';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const wasmPath = path.join(root, 'web/dist/LumoPlayer.min.wasm');
const gluePath = path.join(root, 'build/wasm/lumo-core.js');

export async function loadCore(host = {}) {
  const require = createRequire(import.meta.url);
  const createLumoCore = require(gluePath);
  const printed = [];
  const core = await createLumoCore({
    lumoHost: partialHost(host),  // the checks answer what they look at; the rest answers 0
    locateFile: () => wasmPath,
    print: (line) => printed.push(line),
    printErr: (line) => printed.push(`[err] ${line}`),
  });
  return { core, printed };
}
