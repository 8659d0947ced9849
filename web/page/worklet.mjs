// worklet.mjs: the audio worklet that plays a song where the page is served over
// http(s). The engine runs here, on the audio thread: each time its buffer is
// empty it renders one slice of 256 frames (the grid of `doziveda render`, from
// time 0), and hands it out 128 frames per process() call.
//
// Messages in (port): { type: 'init', wasm }, { type: 'load', image, samples }
// (a song that loads stops playback at its frame 0; one that does not changes
// nothing), 'play', 'pause', { type: 'seek', frame }, 'stop' (pause and back to
// frame 0), { type: 'mute', mute, solo }, { type: 'loop', from, to } (to null: no
// loop), { type: 'live', status, data1, data2 } (acts kLiveLatencyFrames after the
// frame being handed out, on the slice grid), 'where' (answered by 'where' with the
// song frame of the next slice), { type: 'swap', image, state, mute, solo, loop } (a
// new version a worker brought to the state's frame: see below; loop, while the
// song loops: { to, state } with the new version's state at the loop's start, and
// atLoopStart when the new version takes over where the loop comes back).
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// 'playing' (the answer to 'play'),
// { type: 'position', frame }, { type: 'status', frame, peaks } every
// kStatusFrames of playing (peaks: the levels rendered since the last status),
// 'ended', { type: 'armed', frame } (a swap waits for its slice), then
// { type: 'swapped', frame } (the new version plays from frame on) or
// { type: 'late', frame } (the playing one had passed the state's frame: nothing
// changed), { type: 'looped', frame } (the loop's start, -1: none).
//
// A swap never renders a catch-up here: the worker loaded the new image into a
// fresh module, moved it to a slice start ahead of the playing song and captured its
// state; this thread loads the same image into a fresh module of its own (laid out
// alike, so the state's pointers hold), restores the state, and takes the new
// version at the start of the slice it was captured for.
import { EngineCore, kSliceFrames } from './engine_core.mjs';

const kStatusFrames = 16 * kSliceFrames;
// Live events act this many frames after the frame being handed out when they
// arrive, at the start of the slice that holds that frame: one constant latency.
const kLiveLatencyFrames = kSliceFrames;

class DozivedaProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.core = null;
    this.playing = false;
    this.left = new Float32Array(kSliceFrames);
    this.right = new Float32Array(kSliceFrames);
    this.read = kSliceFrames;  // next frame of the slice buffer to hand out
    this.position = 0;         // song frame of the next frame handed out
    this.ended = false;
    this.compiled = null;  // the module compiled once, for fresh instances
    this.swap = null;      // { core, frame } waiting for its slice
    this.port.onmessage = (event) => this.receive(event.data);
  }

  async receive(message) {
    try {
      switch (message.type) {
        case 'init':
          this.compiled = await WebAssembly.compile(message.wasm);
          this.core = await EngineCore.create(this.compiled);
          this.port.postMessage({ type: 'ready' });
          break;
        case 'load': {
          // A song that does not load changes nothing: the previous one plays on.
          const info = this.core.load(message.image, message.samples);
          if (info.ok) {
            this.playing = false;
            this.jumpTo(0);
          }
          this.port.postMessage({ type: 'loaded', info });
          break;
        }
        case 'play':
          this.playing = !this.ended;
          this.port.postMessage({ type: 'playing' });
          break;
        case 'pause': this.playing = false; break;
        case 'stop': this.playing = false; this.jumpTo(this.core.seek(0)); break;
        case 'seek': this.dropSwap(); this.jumpTo(this.core.seek(message.frame)); break;
        case 'mute': this.core.setMute(message.mute, message.solo); break;
        case 'loop': {
          this.dropSwap();
          if (message.to === null || message.to === undefined) {
            this.core.clearLoop();
            this.port.postMessage({ type: 'looped', frame: -1 });
            break;
          }
          const start = this.core.setLoop(message.from, message.to);
          if (start >= 0) this.jumpTo(start);
          this.port.postMessage({ type: 'looped', frame: start });
          break;
        }
        case 'live':
          this.core.liveEvent(this.position + kLiveLatencyFrames, message.status, message.data1, message.data2);
          break;
        case 'where': this.port.postMessage({ type: 'where', frame: this.core.position() }); break;
        case 'swap': await this.prepareSwap(message); break;
      }
    } catch (e) {
      this.playing = false;
      this.port.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
    }
  }

  async prepareSwap(message) {
    const core = await EngineCore.create(this.compiled);
    const info = core.load(message.image, null);
    if (!info.ok) throw new Error(info.error);
    core.setMute(message.mute, message.solo);
    if (message.loop) {
      // The loop's start first, taken as the loop's, then the state to play from.
      const start = core.restore(message.loop.state);
      if (start.error) throw new Error(start.error);
      if (core.loopHere(message.loop.to) < 0) throw new Error('the loop could not be taken over');
    }
    const restored = core.restore(message.state);
    if (restored.error) throw new Error(restored.error);
    this.dropSwap();
    this.swap = { core, frame: restored.frame, atLoopStart: Boolean(message.loop && message.loop.atLoopStart) };
    this.port.postMessage({ type: 'armed', frame: restored.frame });
    this.takeSwap();
  }

  dropSwap() {
    if (this.swap) this.swap.core.unload();
    this.swap = null;
  }

  // Between two slices: the waiting version takes over when the playing one has
  // reached its frame; one that has been passed is refused.
  takeSwap() {
    if (!this.swap || this.read !== kSliceFrames) return;
    const at = this.core.position();
    if (at < this.swap.frame) return;
    // At the loop's start: the loop comes back there on every pass.
    if (at > this.swap.frame && this.swap.atLoopStart) return;
    if (at > this.swap.frame) {
      this.dropSwap();
      this.port.postMessage({ type: 'late', frame: at });
      return;
    }
    this.core.unload();
    this.core = this.swap.core;
    this.swap = null;
    this.ended = false;
    this.port.postMessage({ type: 'swapped', frame: at });
  }

  jumpTo(frame) {
    this.position = frame;
    this.read = kSliceFrames;
    this.ended = false;
    this.port.postMessage({ type: 'position', frame });
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    if (!this.playing) return true;
    let written = 0;
    while (written < frames) {
      if (this.read === kSliceFrames) {
        this.takeSwap();
        if (this.ended) break;
        const kept = this.core.render(this.left, this.right, 0, kSliceFrames);
        this.read = 0;
        if (kept < kSliceFrames) this.ended = true;
      }
      const n = Math.min(frames - written, kSliceFrames - this.read);
      out[0].set(this.left.subarray(this.read, this.read + n), written);
      if (out.length > 1) out[1].set(this.right.subarray(this.read, this.read + n), written);
      this.read += n;
      written += n;
      this.position += n;
      if (this.position % kStatusFrames === 0) {
        this.port.postMessage({ type: 'status', frame: this.position, peaks: this.core.takePeaks() });
      }
    }
    if (this.ended && this.read === kSliceFrames) {
      this.playing = false;
      this.port.postMessage({ type: 'status', frame: this.position, peaks: this.core.takePeaks() });
      this.port.postMessage({ type: 'ended' });
    }
    return true;
  }
}

registerProcessor('doziveda-player', DozivedaProcessor);
