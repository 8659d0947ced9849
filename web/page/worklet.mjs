// worklet.mjs: the audio worklet that plays a song where the page is served over
// http(s). The engine runs here, on the audio thread: each time its buffer is
// empty it renders one slice of 256 frames (the grid of `doziveda render`, from
// time 0), and hands it out 128 frames per process() call.
//
// It never renders a catch-up. A jump is prepared by a worker (render_worker.mjs,
// reached through the port 'jumps' gives: it holds copies of the song playing here,
// makes checkpoints in them and renders silently from the nearest one); until its
// state comes the worklet plays silence at the jump's frame, and the state is
// restored between two render quanta (a copy). Back to frame 0 (stop, a load)
// restores the song's first checkpoint here, also a copy. A loop's start is such
// a jump; its state, once restored, is kept as a copy that each pass of the loop
// restores at the loop's end. A new version of an
// edited song (a swap) comes the same way from another worker (version_worker.mjs):
// it loaded the new image, moved it to a slice start ahead of the playing song and
// captured its state; this thread loads the same image into a fresh module of its
// own, restores the state there (every pointer moved to that module's memory) and
// takes the new version at the start of the slice it was captured for.
//
// The song playing here has a number, raised at each load, swap and mute change
// (a state made under another mute mask would play otherwise); the jumps worker is
// told each one with what its copies need, and a jump's state of another number is
// never restored.
//
// Messages in (port): { type: 'init', wasm }, { type: 'jumps', port },
// { type: 'load', image, samples } (a song that loads stops playback at its frame
// 0; one that does not changes nothing), 'play', 'pause', { type: 'seek', frame },
// 'stop' (pause and back to frame 0), { type: 'mute', mute, solo },
// { type: 'loop', from, to } (to null: no loop; a loop's start is a jump, and the
// loop holds once it lands), { type: 'live', status, data1,
// data2 } (acts kLiveLatencyFrames after the frame being handed out, on the slice
// grid), { type: 'midi', status, data1, data2 } (a keyboard's message with its
// General MIDI meanings, timed as 'live'), { type: 'song-events', on } (off: only
// live input sounds; the song jumps to its next slice, answered by
// { type: 'song-events', frame }), { type: 'song-slices', channel, slices }
// (answered by { type: 'song-slices', shared }: how many of the slices hold an
// event of the song's own on channel), 'where' (answered by 'where' with the song
// frame of the next slice: a waiting jump's frame), { type: 'swap', image, state,
// mute, solo, loop } (a new version a worker brought to the state's frame; loop,
// while the song loops: { from, to, state } with the new version's state at the
// loop's start, and atLoopStart when the new version takes over where the loop comes
// back), { type: 'timing', reset } (the longest process() call).
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// 'playing' (the answer to 'play'),
// { type: 'position', frame, jump } (jump: the number of the jump that waits, 0
// when none), { type: 'landed', frame, jump } once a jump's state is restored,
// { type: 'status', frame, peaks } every kStatusFrames of playing (peaks: the
// levels rendered since the last status), 'ended', { type: 'armed', frame } (a
// swap waits for its slice), then { type: 'swapped', frame, song } (the new
// version, song number song, plays from frame on; after a jump when a loop was set
// or cleared while it waited) or { type: 'late', frame } (the playing one had passed the
// state's frame: nothing changed), { type: 'looped', frame } (the loop's start,
// -1: none), { type: 'timing', longestMs, restoreMs }, { type: 'played', events }
// (the live input's events as they acted, [frame, status, data1, data2] each,
// after the slice that dispatched them).
// To the jumps worker (port): { type: 'song', song, image, samples, mute, solo,
// songEvents }, { type: 'mute', song, mute, solo, songEvents } (songEvents false:
// its copies pass over the song's own events), { type: 'jump', song, jump, frame };
// from it
// { type: 'state', song, jump, frame, bytes }.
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
    this.swap = null;      // { core, frame, image, mute, solo } waiting for its slice
    this.jumps = null;     // the port to the worker that prepares jumps
    this.song = 0;         // the number of the song playing (see above)
    this.muted = { mute: 0, solo: 0 };  // the mask's channels as last given
    this.jump = 0;         // the number of the last jump asked for
    this.waiting = false;
    this.loop = null;      // { from, to } (slice starts) of the loop set, null: none
    this.loopAsked = null; // { jump, to }: the loop taken once that jump lands
    this.longestMs = 0;    // the longest process() call, and restore
    this.restoreMs = 0;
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
        case 'jumps':
          this.jumps = message.port;
          this.jumps.onmessage = (event) => this.landed(event.data);
          break;
        case 'load': {
          // A song that does not load changes nothing: the previous one plays on.
          const info = this.core.load(message.image, message.samples);
          if (info.ok) {
            this.playing = false;
            this.dropSwap();
            this.loop = null;
            this.loopAsked = null;
            this.newSong(message.image, message.samples, 0, 0);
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
        case 'seek': this.dropSwap(); this.seek(message.frame); break;
        case 'mute': this.mute(message.mute, message.solo); break;
        case 'loop': this.setLoop(message.from, message.to); break;
        case 'live':
          this.core.liveEvent(this.position + kLiveLatencyFrames, message.status, message.data1, message.data2);
          break;
        case 'midi':
          this.core.midiEvent(this.position + kLiveLatencyFrames, message.status, message.data1, message.data2);
          break;
        case 'song-events': this.setSongEvents(message.on); break;
        case 'song-slices':
          this.port.postMessage({ type: 'song-slices', shared: this.core.songSlices(message.channel, message.slices) });
          break;
        case 'where':
          // An ended version stands still while silence goes on (an edit waits to
          // take over past its end): the output's next slice.
          this.port.postMessage({ type: 'where', frame: this.waiting ? this.position
            : this.ended ? Math.ceil(this.position / kSliceFrames) * kSliceFrames : this.core.position() });
          break;
        case 'swap': await this.prepareSwap(message); break;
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

  // A new song (loaded or swapped in) for the jumps worker's copies.
  newSong(image, samples, mute, solo) {
    this.song += 1;
    this.muted = { mute, solo };
    if (this.jumps) {
      this.jumps.postMessage({ type: 'song', song: this.song, image, samples, mute, solo,
                               songEvents: this.core.songEvents });
    }
  }

  // The jumps worker's copies take the same mask and make their checkpoints again;
  // a jump that waits is asked again under the new number.
  mute(mute, solo) {
    this.core.setMute(mute, solo);
    if (mute === this.muted.mute && solo === this.muted.solo) return;
    this.muted = { mute, solo };
    this.song += 1;
    if (!this.jumps) return;
    this.jumps.postMessage({ type: 'mute', song: this.song, mute, solo, songEvents: this.core.songEvents });
    if (this.waiting) this.jumps.postMessage({ type: 'jump', song: this.song, jump: this.jump, frame: this.position });
  }

  // With or without the song's own events: the jumps worker's copies follow (their
  // checkpoints made again, as for a mask), and the song jumps to its next slice,
  // where the state is one of a render from time 0 under the new choice.
  setSongEvents(on) {
    this.dropSwap();
    const frame = this.waiting ? this.position : this.core.position();
    if (on !== this.core.songEvents) {
      this.core.setSongEvents(on);
      this.song += 1;
      if (this.jumps) {
        const { mute, solo } = this.muted;
        this.jumps.postMessage({ type: 'mute', song: this.song, mute, solo, songEvents: on });
      }
    }
    this.seek(frame);
    this.port.postMessage({ type: 'song-events', frame: this.position });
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

  // A loop from..to (frames, rounded down to the slice grid; to null: none). Its
  // start is a jump like any other: prepared by the jumps worker, silence until its
  // state comes, and once restored it is the loop's start, kept as a copy that each
  // pass restores at the loop's end. An edit waiting to take over is kept: the new
  // version plays from the loop's start (the playing one is left there anyway).
  setLoop(from, to) {
    this.loopAsked = null;
    const onGrid = (frame) => Math.max(0, Math.floor(frame)) - (Math.max(0, Math.floor(frame)) % kSliceFrames);
    const none = to === null || to === undefined;
    const start = none ? 0 : onGrid(from);
    const end = none ? 0 : onGrid(to);
    if (end <= start) {
      this.core.clearLoop();
      this.loop = null;
      if (this.swap) {
        this.swap.core.clearLoop();
        // Without the loop the place it waited for never comes: taken where the song is.
        if (this.swap.atLoopStart) this.takeSwapAndJump(this.waiting ? this.position : this.core.position());
      }
      this.port.postMessage({ type: 'looped', frame: -1 });
      return;
    }
    this.loop = { from: start, to: end };
    if (this.swap) {
      this.takeSwapAndJump(start, end);
    } else {
      this.jumpToLoop(start, end);
    }
    this.port.postMessage({ type: 'looped', frame: start });
  }

  // Jumps to a loop's start and takes the loop there once the state has come.
  jumpToLoop(start, end) {
    this.core.clearLoop();
    this.seek(start);
    if (this.waiting) {
      this.loopAsked = { jump: this.jump, to: end };
    } else if (this.core.loopHere(end) < 0) {
      this.loop = null;
    }
  }

  // The waiting version takes over at once, and the song jumps to frame (with a loop
  // to end, when given) in it: an edit is not lost to a loop set meanwhile.
  takeSwapAndJump(frame, end) {
    this.takeOver(this.muted.mute, this.muted.solo);
    this.port.postMessage({ type: 'swapped', frame, song: this.song });
    if (end !== undefined) {
      this.jumpToLoop(frame, end);
    } else {
      this.core.clearLoop();
      this.seek(frame);
    }
  }

  // The state of a jump, made by the worker: restored between two quanta.
  landed(message) {
    if (message.type !== 'state' || message.song !== this.song || message.jump !== this.jump || !this.waiting) return;
    const started = Date.now();
    const restored = this.core.restore(message.bytes);
    this.restoreMs = Math.max(this.restoreMs, Date.now() - started);
    if (restored.error) {
      this.playing = false;
      this.port.postMessage({ type: 'error', message: restored.error });
      return;
    }
    this.waiting = false;
    this.position = restored.frame;
    this.read = kSliceFrames;
    if (this.loopAsked && this.loopAsked.jump === message.jump && this.core.loopHere(this.loopAsked.to) < 0) {
      this.loop = null;
    }
    this.loopAsked = null;
    this.port.postMessage({ type: 'landed', frame: restored.frame, jump: message.jump });
  }

  async prepareSwap(message) {
    const core = await EngineCore.create(this.compiled);
    const info = core.load(message.image, null);
    if (!info.ok) throw new Error(info.error);
    core.setMute(message.mute, message.solo);
    core.setSongEvents(this.core.songEvents);
    if (message.loop) {
      // The loop's start first, taken as the loop's, then the state to play from.
      const start = core.restore(message.loop.state);
      if (start.error) throw new Error(start.error);
      if (core.loopHere(message.loop.to) < 0) throw new Error('the loop could not be taken over');
    }
    const restored = core.restore(message.state);
    if (restored.error) throw new Error(restored.error);
    this.dropSwap();
    this.swap = { core, frame: restored.frame, image: message.image, mute: message.mute, solo: message.solo,
                  atLoopStart: Boolean(message.loop && message.loop.atLoopStart) };
    this.port.postMessage({ type: 'armed', frame: restored.frame });
    // Made for a loop other than the one in force (set or cleared while the version
    // was brought to its frame): taken at once, and the song jumps as the loop wants.
    const made = message.loop ? message.loop.from - (message.loop.from % kSliceFrames) : null;
    const wanted = this.loop ? this.loop.from : null;
    const madeTo = message.loop ? message.loop.to - (message.loop.to % kSliceFrames) : null;
    if (made !== wanted || (this.loop && madeTo !== this.loop.to)) {
      if (this.loop) this.takeSwapAndJump(this.loop.from, this.loop.to);
      else this.takeSwapAndJump(this.waiting ? this.position : this.core.position());
      return;
    }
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
    // A version that has ended stands still; the output's clock goes on in silence.
    let at = this.ended ? this.position : this.core.position();
    if (at < this.swap.frame) {
      if (!this.ended || this.playing) return;
      // Stopped at its end: the new version takes over at its frame at once (nothing
      // is heard until Play).
      at = this.swap.frame;
      this.position = at;
    }
    // At the loop's start: the loop comes back there on every pass.
    if (at > this.swap.frame && this.swap.atLoopStart) return;
    if (at > this.swap.frame) {
      this.dropSwap();
      this.port.postMessage({ type: 'late', frame: at });
      return;
    }
    this.takeOver(this.swap.mute, this.swap.solo);
    this.port.postMessage({ type: 'swapped', frame: at, song: this.song });
  }

  // The waiting version becomes the playing one, under the mask given.
  takeOver(mute, solo) {
    const { core, image } = this.swap;
    this.core.unload();
    this.core = core;
    this.swap = null;
    this.ended = false;
    core.setMute(mute, solo);
    this.newSong(image, null, mute, solo);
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
        this.takeSwap();
        if (this.ended && !this.swap) break;
        if (this.ended) {
          // The playing version ended before the frame a waiting edit takes over
          // at: silence, slice by slice on the grid, until that frame.
          this.left.fill(0);
          this.right.fill(0);
        } else {
          const kept = this.core.render(this.left, this.right, 0, kSliceFrames);
          const played = this.core.takePlayed();
          if (played) this.port.postMessage({ type: 'played', events: played });
          if (kept < kSliceFrames) this.ended = true;
        }
        this.read = 0;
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
    if (this.ended && this.read === kSliceFrames && !this.swap) {
      this.playing = false;
      this.port.postMessage({ type: 'status', frame: this.position, peaks: this.core.takePeaks() });
      this.port.postMessage({ type: 'ended' });
    }
  }
}

registerProcessor('doziveda-player', DozivedaProcessor);
