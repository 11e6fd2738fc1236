// LumoPlayerWorker.min.js: one worker of the page's decoding pool, decoding
// the video of several players beside the page. The page sends the core's
// compiled module first, then calls by decoder and entry point name; each
// call is answered once, under its id: with the reply bytes (null for an
// empty reply), with `error` when the call failed, or with `error` and `dead`
// when the core itself broke down (it cannot be trusted after that). Calls
// wait in a queue that runs the picture due soonest first, across decoders
// (decoding_queue.js), and the worker tells the page how busy it is.
import createLumoCore from '../../../build/wasm/lumo-core.js';
import { createDecodingQueue } from './decoding_queue.js';
import { partialHost } from './host_imports.js';

const ENTRIES = new Set(['skip_error_frame', 'open_video_codec', 'decode_video_frame', 'close_video_codec',
  'set_view', 'whole_picture', 'grant_threads']);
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
    self.postMessage({ ready: true });
    setTimeout(() => core._lp_warm_up(), 0);  // the decoders' code, compiled on first use, before the first picture
    return core;
  });
}

// A call's text reply (a failure's reason).
function replyText(core, decoder, length) {
  const at = core._lp_worker_reply(decoder);
  return new TextDecoder().decode(core.heap().HEAPU8.slice(at, at + length)).replace(/\0.*$/s, '');
}

let broken = '';  // why the core stopped working (a trap leaves its memory in doubt)
const decoders = new Map();  // the page's decoder id -> the core's decoder
const queue = createDecodingQueue();
const NO_PICTURE_HELD = 0;  // LpNoPicture: none came of the packet (held back, or skipped on purpose)
const NO_PICTURE_SHED = 4;  // the pool left the picture out
const SKIP_NON_REFERENCE = 2;  // the packet header's flag (worker_message.h)
const now = () => performance.timeOrigin + performance.now();  // the page's clock too

// How busy the worker was, told to the page about twice a second: in all,
// per decoder, and the pictures it was given and shed (the page grants frame
// threads and moves decoders by it).
const LOAD_EVERY_MS = 500;
const freshLoad = (since) => ({ since, busy: 0, decoders: new Map(), pictures: 0, shed: 0 });
let load = freshLoad(now());

function noteBusy({ id, call, shed }, ms) {
  load.busy += ms;
  load.decoders.set(id, (load.decoders.get(id) || 0) + ms);
  if (call.decode) {
    load.pictures++;
    if (shed === 'picture') load.shed++;
  }
  const at = now();
  if (at - load.since < LOAD_EVERY_MS) return;
  const { busy, decoders, pictures, shed: shedPictures } = load;
  self.postMessage({ load: { span: at - load.since, busy, decoders: [...decoders], pictures, shed: shedPictures } });
  load = freshLoad(at);
}

// Runs one call for one decoder; `shed` says what the queue took out of it.
function answer(core, { id: decoderId, call: { id, entry, bytes }, shed }) {
  if (broken) {
    self.postMessage({ id, error: broken, dead: true });
    return;
  }
  if (entry === 'create') {
    const decoder = core._lp_worker_create();
    if (decoder) decoders.set(decoderId, decoder);
    self.postMessage(decoder ? { id, reply: null } : { id, error: 'the video worker has no memory for a decoder' });
    return;
  }
  const decoder = decoders.get(decoderId);
  if (entry === 'release') {
    if (decoder) core._lp_worker_release(decoder);
    decoders.delete(decoderId);
    queue.forget(decoderId);  // its last call: the queue no longer counts it
    self.postMessage({ id, reply: null });
    return;
  }
  if (shed === 'picture') {
    self.postMessage({ id, reply: new Uint8Array([NO_PICTURE_SHED]).buffer });
    return;
  }
  const call = ENTRIES.has(entry) ? core[`_lp_worker_${entry}`] : null;
  let reply = null;
  const length = bytes.byteLength;
  try {
    const input = call && decoder ? core._lp_worker_input(decoder, length) : 0;
    if (!input) {
      self.postMessage({ id, error: !call ? `no entry ${entry}` : decoder ? 'the video worker has no memory for the call'
        : 'no such decoder' });
      return;
    }
    const heap = core.heap().HEAPU8;
    heap.set(new Uint8Array(bytes), input);
    if (shed === 'nonReference') heap[input + 11] |= SKIP_NON_REFERENCE;
    const replyLength = call(decoder, length);
    if (replyLength < 0) {
      self.postMessage({ id, error: replyText(core, decoder, -replyLength) });
      return;
    }
    // A picture message is longer than one byte; one byte says why there is none.
    if (replyLength > 1 && PICTURE_REPLIES.has(entry)) {
      reply = packPicture(core, decoder, replyLength);
    } else if (replyLength === 1 && shed === 'nonReference'
        && core.heap().HEAPU8[core._lp_worker_reply(decoder)] === NO_PICTURE_HELD) {
      reply = new Uint8Array([NO_PICTURE_SHED]).buffer;  // the picture the queue had left out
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

// One call at a time, then back to the event loop, so that calls the page
// sent meanwhile take their place in the queue before the next is chosen.
const wake = new MessageChannel();
let awake = false;
function runSoon() {
  if (awake || queue.size === 0) return;
  awake = true;
  wake.port2.postMessage(0);
}
wake.port1.onmessage = () => {
  awake = false;
  ready.then((core) => {
    const next = queue.take(now());
    if (!next) return;
    const started = now();
    answer(core, next);
    noteBusy(next, now() - started);
    runSoon();
  });
};

self.onmessage = ({ data }) => {
  if (data.module) {
    ready = start(data.module, data.threaded);
    return;
  }
  if (data.spare) {
    spares = [data.spare, ...spares.filter((b) => b.byteLength === data.spare.byteLength)].slice(0, 2);
    return;
  }
  const decode = data.entry === 'decode_video_frame';
  const key = decode && data.bytes.byteLength >= 12 && (new DataView(data.bytes).getUint32(8) & 1) === 1;
  queue.push(data.decoder, { ...data, decode, key, due: decode ? data.due ?? now() : undefined });
  runSoon();
};
