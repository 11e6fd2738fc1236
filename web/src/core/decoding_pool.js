// The page's decoding pool: a few web workers (LumoPlayerWorker.min.js), as
// many as the machine has cores up to MAX_WORKERS, each running one instance
// of the core that hosts the video decoders of several players. A player's
// decoder lives in one worker; the pool places it, moves it to another worker
// at a key picture when its worker falls behind while another has room, and
// grants frame threads: a decoder may take them only while the rest of the
// page leaves a core idle (its own cost decides whether it needs them).
//
// A decoder's calls are those of one video worker of old: each names an entry
// point and carries one byte buffer, and is answered once, in the order the
// calls were made: with the reply bytes (null for an empty reply), or with a
// failure { reason, died } when the call failed in the worker or the worker
// is gone. Buffers are handed over, not copied.

const MAX_WORKERS = 4;
// A worker busier than this share of its time is behind; one this much less
// busy than it has room for a decoder moved over.
const BEHIND = 0.85;
const ROOM = 0.3;
// Frame threads need a core the rest of the page does not use, beside what
// the page's own thread draws and reads (about half a core on a wall).
const PAGE_THREAD_SHARE = 0.5;
// Moves come this far apart at least, so that loads settle before the next;
// moves that even out the shedding further apart: what a worker sheds is
// lumpy (whole groups of pictures), and a move judged on it too soon goes back.
const MOVES_APART_MS = 5000;
const FAIR_MOVES_APART_MS = 15000;
// The share of its pictures a worker keeps (does not shed) is followed over
// about this long: one report is too short a look.
const KEPT_SPAN_MS = 2000;
// A move for fairness must raise the worst-off worker's share by this much.
const FAIRER_BY = 0.05;
// A worker keeping less than this share of its pictures is short of time.
const SHORT_BELOW = 0.95;
// A key picture is flagged in the packet header's third field (worker_message.h);
// its fourth is when the picture is due, in ms from now.
const KEY_FLAG = 1;
const HEADER_BYTES = 16;
// set_view's last field asks for the last picture drawn again.
const REDRAW_AT = 28;
// A picture message's header ends with the frame threads that decoded it.
const PICTURE_HEADER_BYTES = 36;
const THREADS_AT = 32;

const clock = () => performance.timeOrigin + performance.now();  // the workers' clock too

// When every worker is full, the cores do not give each the same time (the
// page's own thread shares one of them), and the tiles of one worker lose
// more pictures than the other's. Of `workers` ({ decoders: count, kept:
// share of its pictures not shed }), the move of one decoder that most
// raises the lowest share, each worker's capacity taken as what it keeps
// now: { from, to } (indexes), or null when none raises it by FAIRER_BY.
export function fairerMove(workers) {
  let worst = -1;
  workers.forEach((w, i) => { if (w.decoders >= 2 && (worst < 0 || w.kept < workers[worst].kept)) worst = i; });
  if (worst < 0) return null;
  const from = workers[worst];
  const capacity = (w) => w.kept * w.decoders;  // in decoders it keeps whole
  const fromAfter = Math.min(1, capacity(from) / (from.decoders - 1));
  let best = null;
  workers.forEach((w, i) => {
    if (i === worst) return;
    const lowest = Math.min(fromAfter, Math.min(1, capacity(w) / (w.decoders + 1)));
    if (lowest >= from.kept + FAIRER_BY && (!best || lowest > best.lowest)) best = { to: i, lowest };
  });
  return best && { from: worst, to: best.to };
}

// One worker of the pool: calls are sent under a decoder id, answers come
// back by call id.
function startWorker(address, module, threaded, onLoad, onFailed, onIdle) {
  const pending = new Map();  // call id -> answer
  let nextId = 1;
  let failure = '';
  let worker = null;
  let ready = false;
  const created = performance.now();

  const fail = (reason) => {
    if (failure) return;
    failure = reason;
    console.warn(`LumoPlayer: ${reason}`);
    for (const answer of pending.values()) answer?.(null, { reason, died: true });
    pending.clear();
    worker?.terminate();
    onFailed();
  };

  try {
    worker = new Worker(address, { name: 'LumoPlayerWorker' });
    worker.onmessage = ({ data }) => {
      if (data.failed) {
        fail(data.failed);
        return;
      }
      if ('ready' in data) {
        ready = data.ready;
        if (ready) console.log(`LumoPlayer: video worker ready in ${Math.round(performance.now() - created)} ms`);
        return;
      }
      if (data.load) {
        onLoad(data.load);
        return;
      }
      const answer = pending.get(data.id);
      pending.delete(data.id);
      if (data.dead) {  // the worker's core cannot go on: every call fails from here
        answer?.(null, { reason: data.error, died: true });
        fail(`the video worker failed: ${data.error}`);
        return;
      }
      if (data.error) {
        answer?.(null, { reason: data.error, died: false });
        return;
      }
      answer?.(data.reply ? new Uint8Array(data.reply) : null);
      // Answers copy what they keep: the buffer goes back to be filled again.
      if (data.reply && worker) worker.postMessage({ spare: data.reply }, [data.reply]);
      if (pending.size === 0) onIdle();
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(ready ? `the video worker stopped (${event.message || 'an error'})` : `the video worker could not be loaded from ${address}`);
    };
    worker.postMessage({ module, threaded });
  } catch (error) {
    queueMicrotask(() => fail(`the video worker could not be started (${error.message})`));
  }

  return {
    get failure() { return failure; },
    get idle() { return pending.size === 0; },
    call(decoder, entry, bytes, answer, due) {
      if (failure) {
        queueMicrotask(() => answer?.(null, { reason: failure, died: true }));
        return;
      }
      const id = nextId++;
      pending.set(id, answer);
      const buffer = bytes ? bytes.buffer : new ArrayBuffer(0);
      worker.postMessage({ id, decoder, entry, bytes: buffer, due }, [buffer]);
    },
    terminate() {
      pending.clear();
      worker?.terminate();
      worker = null;
      failure = failure || 'the video worker was ended';
    },
  };
}

export function createDecodingPool(address, module, threaded, cores = navigator.hardwareConcurrency || 2) {
  const size = Math.max(1, Math.min(cores, MAX_WORKERS));
  // { connection, decoders: Set, busy (share of its time), costs: Map decoder id -> share,
  //   kept (share of its pictures not shed, followed over KEPT_SPAN_MS), reported (it said how busy it is) }
  const workers = [];
  let nextDecoder = 1;
  let lastMove = -Infinity;
  let lastFairMove = -Infinity;

  const startSlot = () => {
    const slot = { decoders: new Set(), busy: 0, costs: new Map(), kept: 1, reported: false };
    slot.connection = startWorker(address, module, threaded, (load) => noteLoad(slot, load), () => forget(slot),
      () => { if (slot.decoders.size === 0) retire(slot); });
    workers.push(slot);
    return slot;
  };

  // A new decoder goes where fewest are, in a worker of its own while the pool may grow.
  const place = () => {
    const free = workers.filter((slot) => !slot.connection.failure);
    const emptiest = free.reduce((a, b) => (b.decoders.size < a.decoders.size ? b : a), free[0]);
    return !emptiest || (emptiest.decoders.size > 0 && workers.length < size) ? startSlot() : emptiest;
  };

  // A decoder's share of a core: its worker's time in its calls, times the
  // frame threads it decodes with (their work is not in the calls' time).
  const costOf = (decoder) => (decoder.slot.costs.get(decoder.id) || 0) * Math.max(1, decoder.threads);
  const allDecoders = () => workers.flatMap((slot) => [...slot.decoders]);

  // Frame threads for a decoder: 0 (as many as it wants) while the rest of
  // the page leaves a core idle, else 1. A decoder that joins others starts
  // on one, until the workers' reports say there is room. While the pool
  // sheds other decoders' pictures there is none, whatever their cost says:
  // shedding lowers it, and threads granted on it let one tile of a wall under
  // a competing load take the cores (22 pictures a second, the others 6 to 8).
  const threadsFor = (decoder, joining = false) => {
    const others = allDecoders().filter((d) => d !== decoder);
    if (joining && others.length > 0) return 1;
    if (others.some((d) => d.slot.kept < SHORT_BELOW)) return 1;
    const busy = others.reduce((sum, d) => sum + costOf(d), 0);
    return cores - PAGE_THREAD_SHARE - busy >= 1 ? 0 : 1;
  };

  function noteLoad(slot, { span, busy, decoders, pictures = 0, shed = 0 }) {
    slot.reported = true;
    slot.busy = busy / span;
    slot.costs = new Map(decoders.map(([id, ms]) => [id, ms / span]));
    if (pictures > 0) {
      const weight = Math.min(1, span / KEPT_SPAN_MS);
      slot.kept += weight * (1 - shed / pictures - slot.kept);
    }
    for (const decoder of allDecoders()) decoder.grant(threadsFor(decoder));
    balance();
  }

  // A worker behind gives the decoder that best evens the two out to the
  // least busy worker (started for it if the pool may grow), at its next key
  // picture. With no worker that much less busy, the pool evens out the
  // pictures the workers shed. A worker that has not said how busy it is yet
  // (one just started) is not taken for an idle one.
  function balance() {
    if (workers.some((slot) => !slot.reported) || performance.now() - lastMove < MOVES_APART_MS) return;
    const busiest = workers.reduce((a, b) => (b.busy > a.busy ? b : a), workers[0]);
    if (!busiest || busiest.busy < BEHIND) return;
    const idlest = workers.length < size ? null : workers.reduce((a, b) => (b.busy < a.busy ? b : a));
    // A worker that sheds has no room, however idle its time says it is (a
    // worker on a core it shares with others finishes calls later, and looks
    // busier than one on a core of its own); the busiest may host one decoder,
    // and another worker be the one that sheds most.
    if (idlest && (busiest.busy - idlest.busy < ROOM || idlest.kept < SHORT_BELOW)) evenTheShedding();
    else if (busiest.decoders.size >= 2) giveRoom(busiest, idlest);
  }

  function giveRoom(busiest, idlest) {
    if ([...busiest.decoders].some((d) => d.moving)) return;
    const gap = busiest.busy - (idlest ? idlest.busy : 0);
    let chosen = null;
    for (const decoder of busiest.decoders) {
      const cost = busiest.costs.get(decoder.id) || 0;
      if (cost < gap && (!chosen || Math.abs(cost - gap / 2) < Math.abs(busiest.costs.get(chosen.id) - gap / 2))) {
        chosen = decoder;
      }
    }
    if (!chosen) return;
    lastMove = performance.now();
    chosen.moveTo(() => idlest || startSlot());
  }

  // The worker that sheds most gives a decoder (its most usual one) to the
  // one a decoder more would leave best off.
  function evenTheShedding() {
    if (performance.now() - lastFairMove < FAIR_MOVES_APART_MS) return;
    const live = workers.filter((slot) => !slot.connection.failure);
    const move = fairerMove(live.map((slot) => ({ decoders: slot.decoders.size, kept: slot.kept })));
    if (!move) return;
    const [from, to] = [live[move.from], live[move.to]];
    const list = [...from.decoders];
    if (list.some((d) => d.moving)) return;
    const mean = list.reduce((sum, d) => sum + (from.costs.get(d.id) || 0), 0) / list.length;
    const chosen = list.reduce((a, b) => (Math.abs((from.costs.get(b.id) || 0) - mean)
      < Math.abs((from.costs.get(a.id) || 0) - mean) ? b : a));
    lastMove = lastFairMove = performance.now();
    console.log(`LumoPlayer: decoder ${chosen.id} moves to a worker that sheds less ` +
      `(${Math.round(100 * (1 - from.kept))} % of pictures shed against ${Math.round(100 * (1 - to.kept))} %)`);
    chosen.moveTo(() => to);
  }

  function attach() {
    const decoder = { id: nextDecoder++, slot: place(), granted: undefined, moving: null, threads: 1 };
    const answers = [];  // the calls not yet answered to the core, in the order made
    let setup = { skipError: false, codec: null, view: null };
    let configuring = false;  // a new configuration, taken at the next key picture
    let ended = false;

    const send = (slot, entry, bytes, answer, due) => slot.connection.call(decoder.id, entry, bytes, answer, due);
    const copy = (bytes) => (bytes ? bytes.slice() : null);

    // Answers reach the core in the order of their calls, also when a moved
    // decoder's new worker answers before the old one is done.
    const deliver = () => {
      while (answers.length && answers[0].result) {
        const { answer, result } = answers.shift();
        answer(...result);
      }
    };
    const expect = (answer) => {
      if (!answer) return null;
      const entry = { answer, result: null };
      answers.push(entry);
      return (reply, failure) => {
        // A picture message says how many frame threads decoded it (worker_message.h).
        if (reply && reply.length >= PICTURE_HEADER_BYTES) {
          decoder.threads = new DataView(reply.buffer, reply.byteOffset).getInt32(THREADS_AT) || 1;
        }
        entry.result = [answers[0] === entry ? reply : copy(reply), failure];
        deliver();
      };
    };

    send(decoder.slot, 'create', null, null);
    decoder.slot.decoders.add(decoder);

    decoder.grant = (threads) => {
      if (threads === decoder.granted || ended) return;
      decoder.granted = threads;
      const message = new Uint8Array(4);
      new DataView(message.buffer).setUint32(0, threads);
      send(decoder.slot, 'grant_threads', message, null);
    };
    decoder.grant(threadsFor(decoder, true));

    decoder.moveTo = (target) => { decoder.moving = target; };

    // The decoder opened anew in `slot` as it stands: the settings, the
    // stream's configuration and the view; the old one is released.
    const move = (slot) => {
      const from = decoder.slot;
      send(from, 'release', null, null);
      from.decoders.delete(decoder);
      if (from.decoders.size === 0 && from.connection.idle) retire(from);  // else once its last answer came
      decoder.slot = slot;
      slot.decoders.add(decoder);
      send(slot, 'create', null, null);
      const granted = decoder.granted;
      decoder.granted = undefined;
      decoder.grant(granted);
      if (setup.skipError) send(slot, 'skip_error_frame', null, null);
      if (setup.codec) send(slot, 'open_video_codec', setup.codec.slice(), null);
      if (setup.view) {
        const view = setup.view.slice();
        new DataView(view.buffer).setUint32(REDRAW_AT, 0);
        send(slot, 'set_view', view, null);
      }
      console.log(`LumoPlayer: decoder ${decoder.id} moved to another worker`);
    };

    return {
      call(entry, bytes, answer) {
        if (ended) return;
        if (entry === 'skip_error_frame') setup.skipError = true;
        if (entry === 'open_video_codec') {
          configuring = setup.codec !== null;
          setup.codec = bytes.slice();
        }
        if (entry === 'set_view') setup.view = bytes.slice();
        if (entry === 'close_video_codec') setup = { ...setup, codec: null };
        let due;
        if (entry === 'decode_video_frame' && bytes.length >= HEADER_BYTES) {
          const header = new DataView(bytes.buffer, bytes.byteOffset);
          due = clock() + header.getInt32(12);
          const key = (header.getUint32(8) & KEY_FLAG) !== 0;
          // A decoder moves at a key picture that does not open a new configuration.
          if (key && configuring) {
            configuring = false;
          } else if (key && decoder.moving) {
            const target = decoder.moving();
            decoder.moving = null;
            if (target !== decoder.slot && !target.connection.failure) move(target);
          }
        }
        send(decoder.slot, entry, bytes, expect(answer), due);
      },
      terminate() {
        if (ended) return;
        ended = true;
        answers.length = 0;
        const { slot } = decoder;
        slot.decoders.delete(decoder);
        if (slot.decoders.size === 0) retire(slot);
        else send(slot, 'release', null, null);
      },
    };
  }

  // A worker that failed is no longer placed on or counted.
  function forget(slot) {
    const at = workers.indexOf(slot);
    if (at >= 0) workers.splice(at, 1);
  }

  // A worker left with no decoder ends, and its memory with it.
  function retire(slot) {
    if (!workers.includes(slot)) return;
    slot.connection.terminate();
    forget(slot);
  }

  return { attach };
}
