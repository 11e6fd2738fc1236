// The core's host imports, as scripts/host-interface.mjs lists them from
// core/base/host.h at build time, and a host for a core that needs only a few
// of them (the video worker's, checks): every other import answers 0, said so
// here rather than left out (the core's imports throw on a missing one).
import { HOST_IMPORTS } from '../../../build/wasm/host_imports.mjs';

export { HOST_IMPORTS };

export function partialHost(answers) {
  const host = {};
  for (const name of HOST_IMPORTS) host[name] = typeof answers[name] === 'function' ? answers[name] : () => 0;
  return host;
}
