// The calls waiting in one decoding worker, for the decoders of several
// players. Each decoder's calls run in the order they came (a decoder's
// packets must); across decoders, the call whose picture is due soonest runs
// first (earliest deadline first). Calls that decode nothing (opening a
// decoder, a new view, closing) are due at once: they are cheap, and what
// follows them depends on them.
//
// When the worker cannot keep up, it sheds where that costs least and evenly:
// a picture late by more than `nonReferenceAfterMs` is decoded without the
// pictures no other refers to;
// one late by more than `gopAfterMs` makes the decoder whose turn it is (the
// one that lost fewest pictures of late) skip to its next key picture. A further decoder is
// picked only `spacingMs` after the last, while pictures are still that late,
// so the shedding grows with the shortfall and goes round the decoders.
// Key pictures are never shed: every tile shows one each group of pictures.
// A worker with one decoder sheds by the same rules, later (`alone`): its
// lateness is its own, and a slow start (the decoders' code warming up) is
// not worth a group of pictures. The shedding ends at each key picture, so a
// decoder that caught up decodes everything again: no mode to stay locked in.

// Past this, lateness is a timeline that jumped, not a worker behind.
const TIMELINE_JUMP_MS = 5000;
// Pictures lost count less as they age, by half every this long: a decoder
// that came late to a full worker is not the only one shed for hours.
const LOSS_HALF_LIFE_MS = 10000;

// Both come before the presenter's late rule (201 ms behind) would throw
// decoded pictures away.
export function createDecodingQueue({ nonReferenceAfterMs = 80, gopAfterMs = 150, spacingMs = 200,
  alone = { nonReferenceAfterMs: 201, gopAfterMs: 500 } } = {}) {
  const decoders = new Map();  // decoder id -> { calls: [], skipping, lost, lostAt, joined }
  let arrivals = 0;
  let lastPickAt = -Infinity;
  let waiting = 0;
  let joining = 0;  // decoders joined since the last call was taken

  // A decoder that joins (a player's new one, or one moved in from another
  // worker) counts as having lost what the others lost on average: with none
  // lost it would take every turn at shedding until it had lost as much as
  // they did over the last half-minute (a moved tile fell to 0.6 of the others).
  const decoderOf = (id) => {
    let d = decoders.get(id);
    if (!d) {
      decoders.set(id, d = { calls: [], skipping: false, lost: 0, lostAt: 0, joined: true });
      joining++;
    }
    return d;
  };
  const lostBy = (d, now) => d.lost * 0.5 ** ((now - d.lostAt) / LOSS_HALF_LIFE_MS);
  const settleJoined = (now) => {
    if (joining === 0) return;
    joining = 0;
    const joined = [...decoders.values()].filter((d) => d.joined);
    const others = [...decoders.values()].filter((d) => !d.joined);
    const mean = others.length ? others.reduce((sum, d) => sum + lostBy(d, now), 0) / others.length : 0;
    for (const d of joined) Object.assign(d, { joined: false, lost: mean, lostAt: now });
  };
  const lose = (d, now) => {
    d.lost = lostBy(d, now) + 1;
    d.lostAt = now;
  };
  const dueOf = (call) => (call.decode ? call.due : -Infinity);

  // The decoder that lost fewest pictures of late, other than those skipping now.
  function nextTurn(now) {
    let turn = null;
    for (const d of decoders.values()) {
      if (!d.skipping && (!turn || lostBy(d, now) < lostBy(turn, now))) turn = d;
    }
    return turn;
  }

  return {
    get size() { return waiting; },

    // call: { decode, due (ms on the caller's clock, for decoding calls), key, ... }
    push(id, call) {
      decoderOf(id).calls.push({ ...call, arrival: arrivals++ });
      waiting++;
    },

    // The next call to run at `now`, with what to shed of it:
    // { id, call, shed: 'none' | 'nonReference' | 'picture' }, or null.
    take(now) {
      settleJoined(now);
      let best = null;
      let bestId;
      for (const [id, d] of decoders) {
        const head = d.calls[0];
        if (!head) continue;
        if (!best || dueOf(head) < dueOf(best) || (dueOf(head) === dueOf(best) && head.arrival < best.arrival)) {
          best = head;
          bestId = id;
        }
      }
      if (!best) return null;
      const d = decoders.get(bestId);
      d.calls.shift();
      waiting--;
      if (!best.decode) return { id: bestId, call: best, shed: 'none' };
      const limits = decoders.size < 2 ? alone : { nonReferenceAfterMs, gopAfterMs };
      let late = now - best.due;
      if (!(Math.abs(late) < TIMELINE_JUMP_MS)) late = 0;
      if (best.key) {
        d.skipping = false;
      } else if (late > limits.gopAfterMs && now - lastPickAt >= spacingMs) {
        const turn = nextTurn(now);
        if (turn) {  // (none when every other is skipping already)
          turn.skipping = true;
          lastPickAt = now;
        }
      }
      const shed = d.skipping && !best.key ? 'picture' : late > limits.nonReferenceAfterMs ? 'nonReference' : 'none';
      if (shed === 'picture') lose(d, now);
      return { id: bestId, call: best, shed };
    },

    // The decoder's calls not yet run, taken out (its player went away or moved).
    forget(id) {
      const d = decoders.get(id);
      if (!d) return [];
      decoders.delete(id);
      waiting -= d.calls.length;
      return d.calls;
    },
  };
}
