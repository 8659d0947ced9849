// worklet.mjs: the audio worklet that plays a song where the page is served over
// http(s). The engine runs here, on the audio thread: each time its buffer is
// empty it renders one slice of 256 frames (the grid of `doziveda render`, from
// time 0), and hands it out 128 frames per process() call.
//
// Messages in (port): { type: 'init', wasm }, { type: 'load', image, samples }
// (a song that loads stops playback at its frame 0; one that does not changes
// nothing), 'play', 'pause', { type: 'seek', frame }, 'stop' (pause and back to
// frame 0).
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// 'playing' (the answer to 'play'),
// { type: 'position', frame }, { type: 'status', frame, peaks } every
// kStatusFrames of playing (peaks: the levels rendered since the last status),
// 'ended'.
import { EngineCore, kSliceFrames } from './engine_core.mjs';

const kStatusFrames = 16 * kSliceFrames;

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
    this.port.onmessage = (event) => this.receive(event.data);
  }

  async receive(message) {
    try {
      switch (message.type) {
        case 'init':
          this.core = await EngineCore.create(message.wasm);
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
        case 'seek': this.jumpTo(this.core.seek(message.frame)); break;
      }
    } catch (e) {
      this.playing = false;
      this.port.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
    }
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
