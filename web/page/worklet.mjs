// worklet.mjs: the audio worklet that plays a song where the page is served over
// http(s). The engine runs here, on the audio thread: each time its buffer is
// empty it renders one slice of 256 frames (the grid of `doziveda render`, from
// time 0), and hands it out 128 frames per process() call.
//
// It never renders a catch-up: a jump is prepared by a worker (render_worker.mjs,
// reached through the port 'jumps' gives), and until its state comes the worklet
// plays silence at the jump's frame; the state is restored between two render
// quanta (a copy). Back to frame 0 (stop, a load) restores the song's first
// checkpoint here, also a copy.
//
// Messages in (port): { type: 'init', wasm }, { type: 'jumps', port },
// { type: 'load', image, samples, song } (a song that loads stops playback at its
// frame 0; one that does not changes nothing; song: the load's number, as the
// jumps worker is told), 'play', 'pause', { type: 'seek', frame }, 'stop' (pause
// and back to frame 0), { type: 'timing', reset } (the longest process() call).
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// 'playing' (the answer to 'play'),
// { type: 'position', frame, jump } (jump: the number of the jump that waits, 0
// when none), { type: 'landed', frame, jump } once a jump's state is restored,
// { type: 'status', frame, peaks } every kStatusFrames of playing (peaks: the
// levels rendered since the last status), 'ended', { type: 'timing',
// longestMs, restoreMs }.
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
    this.jumps = null;   // the port to the worker that prepares jumps
    this.song = 0;       // the number of the song loaded
    this.jump = 0;       // the number of the last jump asked for
    this.waiting = false;
    this.longestMs = 0;  // the longest process() call, and restore
    this.restoreMs = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  async receive(message) {
    try {
      switch (message.type) {
        case 'init':
          this.core = await EngineCore.create(message.wasm);
          this.port.postMessage({ type: 'ready' });
          break;
        case 'jumps':
          this.jumps = message.port;
          this.jumps.onmessage = (event) => this.landed(event.data);
          break;
        case 'load': {
          // A song that does not load changes nothing: the previous one plays on.
          const info = this.core.load(message.image, message.samples);
          if (info.ok) {
            this.playing = false;
            this.song = message.song || 0;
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
        case 'seek': this.seek(message.frame); break;
        case 'timing':
          this.port.postMessage({ type: 'timing', longestMs: this.longestMs, restoreMs: this.restoreMs });
          if (message.reset) { this.longestMs = 0; this.restoreMs = 0; }
          break;
      }
    } catch (e) {
      this.playing = false;
      this.port.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
    }
  }

  // Frame 0 is the song's first checkpoint, restored here; any other frame is
  // asked of the jumps worker (without one, as a last resort, sought here).
  seek(frame) {
    const target = Math.max(0, Math.floor(frame));
    if (target < kSliceFrames || !this.jumps) { this.jumpTo(this.core.seek(target)); return; }
    this.jump += 1;
    this.waiting = true;
    this.jumpTo(target - (target % kSliceFrames));
    this.jumps.postMessage({ type: 'jump', song: this.song, jump: this.jump, frame: this.position });
  }

  // The state of a jump, made by the worker: restored between two quanta.
  landed(message) {
    if (message.type !== 'state' || message.song !== this.song || message.jump !== this.jump || !this.waiting) return;
    try {
      const started = Date.now();
      const frame = this.core.restore(message.bytes);
      this.restoreMs = Math.max(this.restoreMs, Date.now() - started);
      this.waiting = false;
      this.position = frame;
      this.read = kSliceFrames;
      this.port.postMessage({ type: 'landed', frame, jump: message.jump });
    } catch (e) {
      this.playing = false;
      this.port.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
    }
  }

  jumpTo(frame) {
    if (frame < kSliceFrames) this.waiting = false;
    this.position = frame;
    this.read = kSliceFrames;
    this.ended = false;
    this.port.postMessage({ type: 'position', frame, jump: this.waiting ? this.jump : 0 });
  }

  process(inputs, outputs) {
    const started = Date.now();
    this.fill(outputs[0]);
    this.longestMs = Math.max(this.longestMs, Date.now() - started);
    return true;
  }

  // While a jump waits, the outputs stay silent (as the audio thread gives them).
  fill(out) {
    const frames = out[0].length;
    if (!this.playing || this.waiting) return;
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
  }
}

registerProcessor('doziveda-player', DozivedaProcessor);
