// LumoPlayerWorker.min.js: decodes one player's video beside the page. The
// page sends the core's compiled module first, then calls by entry point
// name; each call is answered once, under its id: with the reply bytes (null
// for an empty reply), with `error` when the call failed, or with `error` and
// `dead` when the core itself broke down (it cannot be trusted after that).
import createLumoCore from '../../../build/wasm/lumo-core.js';
import { partialHost } from './host_imports.js';

const ENTRIES = new Set(['skip_error_frame', 'open_video_codec', 'decode_video_frame', 'close_video_codec',
  'set_view', 'whole_picture']);
// Entries whose reply is a picture message, packed from the core's plan.
const PICTURE_REPLIES = new Set(['decode_video_frame', 'set_view', 'whole_picture']);
let ready = null;
// Picture buffers the page has handed back once it copied them: replies reuse
// them instead of allocating 1-3 MB per picture.
let spares = [];

function replyBuffer(length) {
  const at = spares.findIndex((b) => b.byteLength === length);
  return at >= 0 ? spares.splice(at, 1)[0] : new ArrayBuffer(length);
}

const PLANE_FIELDS = 5;  // per plane: address, stride, row bytes, rows, offset in the message

// A picture reply: the core wrote the message's header and says where each
// plane lies; the rows are packed straight into the buffer sent to the page.
function packPicture(core, decoder, length) {
  const buffer = replyBuffer(length);
  const out = new Uint8Array(buffer);
  const { HEAPU8: heap, HEAP32 } = core.heap();  // the threaded core's memory may have grown
  const header = core._lp_worker_reply(decoder);
  const plan = core._lp_worker_reply_planes(decoder) >> 2;
  const headerLength = HEAP32[plan + 4];  // the header ends where the first plane begins
  out.set(heap.subarray(header, header + headerLength));
  for (let i = 0; i < 3; i++) {
    const [from, stride, width, rows, offset] = HEAP32.subarray(plan + i * PLANE_FIELDS, plan + (i + 1) * PLANE_FIELDS);
    if (stride === width) {
      out.set(heap.subarray(from, from + width * rows), offset);
    } else {
      for (let row = 0; row < rows; row++) {
        out.set(heap.subarray(from + row * stride, from + row * stride + width), offset + row * width);
      }
    }
  }
  return buffer;
}

// The threaded core's factory and what it is told besides the rest: its glue
// is loaded here as the page loaded it, and its thread workers are started
// from here.
function threadedFactory(threaded) {
  importScripts(threaded.glue);
  const factory = self.createLumoCore;
  return (options) => factory({
    ...options,
    locateFile: (name) => new URL(name.endsWith('.worker.js') ? threaded.threadWorker : name, threaded.glue).href,
    mainScriptUrlOrBlob: threaded.glue,
  });
}

function start(module, threaded) {
  const create = threaded ? threadedFactory(threaded) : createLumoCore;
  return create({
    lumoHost: partialHost({ host_hardware_threads: () => navigator.hardwareConcurrency || 0 }),
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module),
        (error) => self.postMessage({ failed: `the video worker could not start its decoder (${error.message})` }));
      return {};
    },
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
  }).then((core) => {
    console.log(`LumoPlayer worker: the ${threaded ? 'threaded' : 'single-threaded'} core`);
    const decoder = core._lp_worker_create();
    self.postMessage({ ready: decoder !== 0 });
    setTimeout(() => core._lp_warm_up(), 0);  // the decoders' code, compiled on first use, before the first picture
    return { core, decoder };
  });
}

// A call's text reply (a failure's reason).
function replyText(core, decoder, length) {
  const at = core._lp_worker_reply(decoder);
  return new TextDecoder().decode(core.heap().HEAPU8.slice(at, at + length)).replace(/\0.*$/s, '');
}

let broken = '';  // why the core stopped working (a trap leaves its memory in doubt)

function answer({ core, decoder }, { id, entry, bytes }) {
  if (broken) {
    self.postMessage({ id, error: broken, dead: true });
    return;
  }
  const call = ENTRIES.has(entry) ? core[`_lp_worker_${entry}`] : null;
  let reply = null;
  const length = bytes.byteLength;
  try {
    const input = call && decoder ? core._lp_worker_input(decoder, length) : 0;
    if (!input) {
      self.postMessage({ id, error: call ? 'the video worker has no memory for the call' : `no entry ${entry}` });
      return;
    }
    core.heap().HEAPU8.set(new Uint8Array(bytes), input);
    const replyLength = call(decoder, length);
    if (replyLength < 0) {
      self.postMessage({ id, error: replyText(core, decoder, -replyLength) });
      return;
    }
    // A picture message is longer than one byte; one byte says why there is none.
    if (replyLength > 1 && PICTURE_REPLIES.has(entry)) {
      reply = packPicture(core, decoder, replyLength);
    } else if (replyLength > 0) {
      const at = core._lp_worker_reply(decoder);
      reply = core.heap().HEAPU8.slice(at, at + replyLength).buffer;
    }
  } catch (error) {
    broken = `its decoder broke down (${error.message})`;
    self.postMessage({ id, error: broken, dead: true });
    return;
  }
  self.postMessage({ id, reply }, reply ? [reply] : []);
}

self.onmessage = ({ data }) => {
  if (data.module) {
    ready = start(data.module, data.threaded);
    return;
  }
  if (data.spare) {
    spares = [data.spare, ...spares.filter((b) => b.byteLength === data.spare.byteLength)].slice(0, 2);
    return;
  }
  ready.then((decoding) => answer(decoding, data));
};
