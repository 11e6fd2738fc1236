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

export function createAudioOutput(engine, pull) {
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  const context = new AudioContextClass();
  const gain = context.createGain();
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  gain.connect(analyser);
  analyser.connect(context.destination);
  let stopped = false;
  let timer = 0;
  let node = null;

  // The engine that runs: the worklet needs AudioWorklet, anything unknown is the default.
  const kind = engine === 'worklet' && context.audioWorklet ? 'worklet' : engine === 'buffered' ? 'buffered' : 'default';

  if (kind === 'worklet') {
    let queued = 0;
    const url = URL.createObjectURL(new Blob([WORKLET_SOURCE], { type: 'text/javascript' }));
    context.audioWorklet.addModule(url).then(() => {
      if (stopped) return;
      node = new AudioWorkletNode(context, 'lumo-player-output', { numberOfInputs: 0, outputChannelCount: [2] });
      node.port.onmessage = (event) => { queued -= event.data; };
      node.connect(gain);
      timer = setInterval(() => {
        while (queued < context.sampleRate / 10) {
          const samples = pull(FRAMES / 2);
          if (!samples) break;
          queued += samples.left.length;
          node.port.postMessage(samples, [samples.left.buffer, samples.right.buffer]);
        }
      }, 20);
    }).catch((error) => console.error('LumoPlayer: audio worklet failed', error));
  } else if (kind === 'buffered') {
    let next = 0;
    timer = setInterval(() => {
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
  } else {
    node = context.createScriptProcessor(FRAMES, 0, 2);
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
  }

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
      stopped = true;
      clearInterval(timer);
      if (node) node.disconnect();
      return context.suspend().catch(() => {});
    },
    release() {
      stopped = true;
      clearInterval(timer);
      context.close().catch(() => {});
    },
  };
}
