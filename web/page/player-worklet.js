// Play: the audio worklet owns one player. It is made, opened and warmed up in the constructor
// (the engine renders a second of the song from every thirty, so that the browser has compiled
// the code of every sound before the first real quantum); after that, process() allocates
// nothing.
import { instantiate } from './vantorelle-module.mjs';

const kWarmUpEveryMs = 30000;
const kWarmUpQuanta = 345;  // a second

class PlayerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, image, captureFrames } = options.processorOptions;
    this.player = instantiate(wasm);
    this.failed = '';
    this.open(image);
    this.wanted = false;  // the page's Play/Stop state
    this.frames = 0;
    this.view = null;
    // Test capture: the first captureFrames frames after Play, and how long each call took.
    this.capture = captureFrames > 0 ? new Float32Array(2 * captureFrames) : null;
    this.callTimes = captureFrames > 0 ? new Float64Array(Math.ceil(captureFrames / 128) + 1) : null;
    this.captured = 0;
    this.calls = 0;
    // The loudest sample since the page last asked (the page's level check).
    this.peak = 0;
    // Audio worklets may have no performance clock; Date then times to the millisecond.
    this.clockName = typeof performance !== 'undefined' ? 'performance.now' : 'Date.now';
    this.clock = typeof performance !== 'undefined' ? () => performance.now() : () => Date.now();
    this.warmUp();
    this.port.onmessage = (event) => this.onMessage(event.data);
    this.port.postMessage({ type: 'ready', failed: this.failed });
  }

  open(image) {
    const ok = image ? this.player.openImage(new Uint8Array(image)) : this.player.openEmbedded();
    this.failed = ok ? '' : this.player.message();
  }

  warmUp() {
    const length = Math.max(this.player.lengthMs(), 1);
    for (let at = 0; at < length; at += kWarmUpEveryMs) {
      this.player.playFrom(at);
      for (let i = 0; i < kWarmUpQuanta; ++i) this.player.render(128);
    }
    this.player.stop();
  }

  onMessage(message) {
    if (message.type === 'play') {
      this.player.play();
      this.wanted = true;
      this.captured = 0;
      this.calls = 0;
    } else if (message.type === 'stop') {
      this.player.stop();
      this.wanted = false;
    } else if (message.type === 'level') {
      this.port.postMessage({ type: 'level', peak: this.peak });
      this.peak = 0;
    } else if (message.type === 'open') {
      this.player.stop();
      this.wanted = false;
      this.open(message.image);
      this.port.postMessage({ type: 'opened', failed: this.failed });
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    const n = left.length;
    if (n !== this.frames) {
      this.frames = n;
      this.view = this.player.outputView(n);
    }
    const started = this.capture ? this.clock() : 0;
    this.player.render(n);
    const v = this.view;
    let peak = this.peak;
    for (let i = 0; i < n; ++i) {
      const l = v[2 * i];
      const r = v[2 * i + 1];
      left[i] = l;
      right[i] = r;
      peak = Math.max(peak, Math.abs(l), Math.abs(r));
    }
    this.peak = peak;
    if (this.wanted && !this.player.isPlaying()) {
      // The song has ended: stop at once (the ringing out is cut, as in the native player)
      // and let the page flip its button.
      this.player.stop();
      this.wanted = false;
      this.port.postMessage({ type: 'ended' });
    }
    if (this.capture && this.wanted && this.captured * 2 < this.capture.length) {
      const room = Math.min(n, this.capture.length / 2 - this.captured);
      this.capture.set(v.subarray(0, 2 * room), 2 * this.captured);
      this.captured += room;
      this.callTimes[this.calls++] = this.clock() - started;
      if (this.captured * 2 === this.capture.length) {
        this.port.postMessage({
          type: 'capture',
          samples: this.capture,
          callTimes: this.callTimes.subarray(0, this.calls),
          clock: this.clockName,
        });
        this.capture = null;
      }
    }
    return true;
  }
}

registerProcessor('vantorelle-player', PlayerProcessor);
