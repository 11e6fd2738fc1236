// Audio outputs for the media core: two channels of float samples obtained by
// calling the core's pull on the page thread. Three engines:
//  - 'default':  a ScriptProcessorNode that pulls inside its callback;
//  - 'buffered': the alternative engine, scheduling AudioBuffers a little ahead
//                from a timer (steadier on some mobile web views);
//  - 'worklet':  an AudioWorklet that plays samples the page thread pulls and
//                posts to it, keeping about 100 ms queued.
const FRAMES = 2048;

const WORKLET_SOURCE = `
class LumoPlayerOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.offset = 0;
    this.port.onmessage = (event) => this.chunks.push(event.data);
  }
  process(inputs, outputs) {
    const [left, right] = outputs[0];
    let written = 0;
    while (written < left.length && this.chunks.length) {
      const chunk = this.chunks[0];
      const n = Math.min(left.length - written, chunk.left.length - this.offset);
      left.set(chunk.left.subarray(this.offset, this.offset + n), written);
      right.set(chunk.right.subarray(this.offset, this.offset + n), written);
      written += n;
      this.offset += n;
      if (this.offset === chunk.left.length) { this.chunks.shift(); this.offset = 0; }
    }
    left.fill(0, written);
    right.fill(0, written);
    if (written) this.port.postMessage(written);
    return true;
  }
}
registerProcessor('lumo-player-output', LumoPlayerOutput);
`;

// Each engine starts playing into `gain` and returns its parts for stopping:
// { timer, node } (the node may come later, for the worklet).

// ScriptProcessorNode: pulls inside its own callback.
function startDefault(context, gain, pull) {
  const node = context.createScriptProcessor(FRAMES, 0, 2);
  node.onaudioprocess = (event) => {
    const left = event.outputBuffer.getChannelData(0);
    const right = event.outputBuffer.getChannelData(1);
    const samples = pull(left.length);
    if (samples) {
      left.set(samples.left);
      right.set(samples.right);
    } else {
      left.fill(0);
      right.fill(0);
    }
  };
  node.connect(gain);
  return { timer: 0, node };
}

// AudioBuffers scheduled 50 to 200 ms ahead from a timer.
function startBuffered(context, gain, pull) {
  let next = 0;
  const timer = setInterval(() => {
    if (context.state !== 'running') return;
    if (next < context.currentTime) next = context.currentTime + 0.05;
    while (next - context.currentTime < 0.2) {
      const samples = pull(FRAMES);
      if (!samples) break;
      const buffer = context.createBuffer(2, samples.left.length, context.sampleRate);
      buffer.copyToChannel(samples.left, 0);
      buffer.copyToChannel(samples.right, 1);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(gain);
      source.start(next);
      next += buffer.duration;
    }
  }, 20);
  return { timer, node: null };
}

// An AudioWorklet fed by the page thread, about 100 ms queued; the module loads
// asynchronously, so the parts fill in once it has (unless stopped meanwhile).
function startWorklet(context, gain, pull) {
  const parts = { timer: 0, node: null, stopped: false };
  let queued = 0;
  const url = URL.createObjectURL(new Blob([WORKLET_SOURCE], { type: 'text/javascript' }));
  context.audioWorklet.addModule(url).then(() => {
    if (parts.stopped) return;
    const node = new AudioWorkletNode(context, 'lumo-player-output', { numberOfInputs: 0, outputChannelCount: [2] });
    node.port.onmessage = (event) => { queued -= event.data; };
    node.connect(gain);
    parts.node = node;
    parts.timer = setInterval(() => {
      while (queued < context.sampleRate / 10) {
        const samples = pull(FRAMES / 2);
        if (!samples) break;
        queued += samples.left.length;
        node.port.postMessage(samples, [samples.left.buffer, samples.right.buffer]);
      }
    }, 20);
  }).catch((error) => console.error('LumoPlayer: audio worklet failed', error));
  return parts;
}

const ENGINES = { default: startDefault, buffered: startBuffered, worklet: startWorklet };

// One audio context for all the page's players, each output a branch of its
// own (engine, gain, analyser) into it: the browser then mixes one stream
// instead of one per player (on a wall of sixteen muted cameras, sixteen
// contexts cost the browser's audio service and the page's IPC a third of
// the pictures the wall could show). It closes when its last output goes.
let shared = null;  // { context, outputs }

function joinSharedContext() {
  if (!shared) {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    shared = { context: new AudioContextClass(), outputs: 0 };
  }
  shared.outputs++;
  return shared.context;
}

function leaveSharedContext(context) {
  if (!shared || shared.context !== context) return;
  shared.outputs--;
  if (shared.outputs > 0) return;
  shared = null;
  context.close().catch(() => {});
}

export function createAudioOutput(engine, pull) {
  const context = joinSharedContext();
  const gain = context.createGain();
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  gain.connect(analyser);
  analyser.connect(context.destination);

  // The engine that runs: the worklet needs AudioWorklet, anything unknown is the default.
  const kind = engine === 'worklet' && context.audioWorklet ? 'worklet' : engine === 'buffered' ? 'buffered' : 'default';
  const parts = ENGINES[kind](context, gain, pull);
  let released = false;
  // Its branch leaves the context: the other players' sound goes on.
  let halted = false;
  const halt = () => {
    if (halted) return;
    halted = true;
    parts.stopped = true;
    clearInterval(parts.timer);
    parts.node?.disconnect();
    analyser.disconnect();
  };

  return {
    engine: kind,
    sampleRate: context.sampleRate,
    state: () => (context.state === 'running' ? 1 : 0),
    resume: () => context.resume().catch(() => {}),
    setVolume: (volume) => { gain.gain.value = Number(volume); },
    // Root mean square of the samples leaving the output just now.
    level() {
      const data = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(data);
      let sum = 0;
      for (const v of data) sum += v * v;
      return Math.sqrt(sum / data.length);
    },
    stop() {
      halt();
      return Promise.resolve();
    },
    release() {
      if (released) return;
      released = true;
      halt();
      leaveSharedContext(context);
    },
  };
}
