// render_worker.mjs: renders a song off the page's main thread. Three uses, one
// worker each: the buffer path (a page opened from the file system, where no
// audio worklet can load), where the page asks for chunks and schedules them back
// to back as audio buffers; measuring a song's length, which is known only
// once the song has been rendered to its end (a worker of its own renders it
// silently, as `doziveda render` would, and reports the frames); and the jumps of
// the audio worklet, which never renders a catch-up itself.
//
// Jumps: the worker holds two copies of the song the worklet plays. The first
// renders silently from time 0 and keeps a checkpoint (a snapshot's bytes) every
// kSpacingFrames, ahead of any jump when the page makes checkpoints ahead (the
// served page, once playback starts), else only as far as the jumps need (an
// exported piece leaves the machine idle). Checkpoints are held within
// kCheckpointBytes: past it every second one goes and the spacing doubles. A jump
// waits until the first copy has passed its frame, restores the latest checkpoint
// at or before it into the second copy, renders that silently to the frame and
// sends its state to the worklet, which restores it between two render quanta.
//
// The worklet numbers the songs it plays (a load, a swapped-in version, a mute
// change: its checkpoints are made again from time 0 under the new mask) and tells
// this worker each one; a jump names its song, and one for an older song is dropped.
//
// Messages in: { type: 'init', wasm }, { type: 'load', image, samples } (a song
// that does not load changes nothing), { type: 'seek', frame },
// { type: 'render', slices }, { type: 'measure', image, samples }.
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// { type: 'position', frame }, { type: 'chunk', frame, left, right, kept, peaks }
// (left and right transferred; kept < their length at the song's end); to
// 'measure': { type: 'loaded', info } at once, then { type: 'length', frames }.
// Jumps: in { type: 'jumps', port, ahead } (port: a MessagePort to the worklet);
// out { type: 'ahead', song, reached, done, checkpoints, bytes, spacing, seconds }
// as checkpoints come, { type: 'waiting', jump, frame, reached } while a jump
// waits. On the port in { type: 'song', song, image, samples, mute, solo,
// songEvents }, { type: 'mute', song, mute, solo, songEvents } (songEvents false:
// the copies pass over the song's own events), { type: 'jump', song, jump, frame }; out
// { type: 'state', song, jump, frame, bytes } (bytes transferred).
import { EngineCore, kSampleRate, kSliceFrames } from './engine_core.mjs';

// 0.998 s (172 slices): rendering one spacing, the longest a jump renders once its
// checkpoint exists, takes under 50 ms for the built-in song.
const kSpacingFrames = 172 * kSliceFrames;
const kCheckpointBytes = 48 << 20;
const kStepFrames = 32 * kSliceFrames;  // rendered between two looks at the messages
const kTailFrames = 30 * kSampleRate;   // the longest tail a song's end has

let core = null;
let position = 0;

const jumps = {
  port: null,
  ahead: false,     // checkpoints ahead of any jump, or only as far as jumps need
  song: -1,         // the number of the song loaded here
  first: null,      // the copy that makes checkpoints
  second: null,     // the copy that prepares a jump
  checkpoints: [],  // { frame, bytes }, sorted by frame
  bytes: 0,
  spacing: kSpacingFrames,
  reached: 0,
  last: 0,          // the frame where checkpoints stop: the last event plus the longest tail
  started: 0,
  seconds: 0,       // time taken to reach the last frame
  pending: null,    // the jump waiting: { song, jump, frame }
  scheduled: false,
};

// Looks at the messages between two steps: a zero-delay post, as timers are held back.
const stepper = new MessageChannel();
stepper.port1.onmessage = () => {
  jumps.scheduled = false;
  try {
    step();
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
  }
};
function schedule() {
  if (jumps.scheduled) return;
  jumps.scheduled = true;
  stepper.port2.postMessage(null);
}

function loadJumpSong(message) {
  if (!jumps.first) {
    jumps.first = new EngineCore(core.module);
    jumps.second = new EngineCore(core.module);
  }
  const info = jumps.first.load(message.image, message.samples);
  if (!info.ok || !jumps.second.load(message.image, message.samples).ok) return;
  jumps.last = info.eventFrames + kTailFrames;
  jumps.checkpoints = [];
  startAgain(message);
}

// From time 0 again under the song's (new) number, mute mask and choice of the
// song's own events. The state at frame 0 is the same under any of them: nothing
// has been rendered yet.
function startAgain(message) {
  jumps.song = message.song;
  jumps.first.setMute(message.mute || 0, message.solo || 0);
  jumps.second.setMute(message.mute || 0, message.solo || 0);
  jumps.first.setSongEvents(message.songEvents !== false);
  jumps.second.setSongEvents(message.songEvents !== false);
  if (jumps.checkpoints.length > 0) {
    jumps.checkpoints = jumps.checkpoints.slice(0, 1);
    jumps.first.restore(jumps.checkpoints[0].bytes);
    jumps.bytes = jumps.checkpoints[0].bytes.byteLength;
  } else {
    jumps.bytes = 0;
  }
  jumps.spacing = kSpacingFrames;
  jumps.reached = 0;
  jumps.started = performance.now();
  jumps.seconds = 0;
  if (jumps.pending && jumps.pending.song < jumps.song) jumps.pending = null;
  if (jumps.checkpoints.length === 0) keepCheckpoint();
  schedule();
}

// Keeps a checkpoint at the first copy's frame, thinning the list until it fits.
function keepCheckpoint() {
  const bytes = jumps.first.capture();
  while (jumps.checkpoints.length > 1 && jumps.bytes + bytes.byteLength > kCheckpointBytes) {
    jumps.spacing *= 2;
    jumps.checkpoints = jumps.checkpoints.filter((c, i) => i === 0 || c.frame % jumps.spacing === 0);
    jumps.bytes = jumps.checkpoints.reduce((sum, c) => sum + c.bytes.byteLength, 0);
  }
  if (jumps.reached % jumps.spacing !== 0 && jumps.checkpoints.length > 0) return;
  jumps.checkpoints.push({ frame: jumps.reached, bytes });
  jumps.bytes += bytes.byteLength;
}

function report() {
  self.postMessage({ type: 'ahead', song: jumps.song, reached: jumps.reached, done: jumps.reached >= jumps.last,
                     checkpoints: jumps.checkpoints.length, bytes: jumps.bytes, spacing: jumps.spacing,
                     seconds: jumps.seconds });
}

function serve(jump) {
  let base = jumps.checkpoints[0];
  for (const c of jumps.checkpoints) if (c.frame <= jump.frame) base = c;
  const second = jumps.second;
  const restored = second.restore(base.bytes);
  if (restored.error) throw new Error(restored.error);
  const frame = second.advance(jump.frame - base.frame);
  const bytes = second.capture();
  jumps.port.postMessage({ type: 'state', song: jump.song, jump: jump.jump, frame, bytes }, [bytes.buffer]);
}

// One step of the first copy's renders, or the jump that waits once they have
// passed its frame.
function step() {
  if (jumps.song < 0) return;
  const pending = jumps.pending && jumps.pending.song === jumps.song ? jumps.pending : null;
  const done = jumps.reached >= jumps.last;
  if (pending && (jumps.reached >= pending.frame || done)) {
    jumps.pending = null;
    serve(pending);
  } else if (pending && jumps.reached % jumps.spacing === 0) {
    self.postMessage({ type: 'waiting', jump: pending.jump, frame: pending.frame, reached: jumps.reached });
  }
  if (done || !(jumps.ahead || jumps.pending)) return;
  const next = Math.min(jumps.reached - (jumps.reached % jumps.spacing) + jumps.spacing, jumps.reached + kStepFrames);
  jumps.reached = jumps.first.advance(next - jumps.reached);
  if (jumps.reached % jumps.spacing === 0) keepCheckpoint();
  if (jumps.reached >= jumps.last) jumps.seconds = (performance.now() - jumps.started) / 1000;
  if (jumps.reached % jumps.spacing === 0 || jumps.reached >= jumps.last) report();
  schedule();
}

// What the worklet says over its port.
function fromWorklet(message) {
  if (message.type === 'song') loadJumpSong(message);
  if (message.type === 'mute' && jumps.first) startAgain(message);
  if (message.type !== 'jump' || message.song < jumps.song) return;
  jumps.pending = message;
  schedule();
}

self.onmessage = async (event) => {
  const message = event.data;
  try {
    switch (message.type) {
      case 'init':
        core = await EngineCore.create(message.wasm);
        self.postMessage({ type: 'ready' });
        break;
      case 'load': {
        const info = core.load(message.image, message.samples);
        if (info.ok) position = 0;
        self.postMessage({ type: 'loaded', info });
        break;
      }
      case 'measure': {
        const info = core.load(message.image, message.samples);
        self.postMessage({ type: 'loaded', info });
        if (info.ok) self.postMessage({ type: 'length', frames: core.measure() });
        break;
      }
      case 'jumps':
        jumps.port = message.port;
        jumps.ahead = message.ahead;
        jumps.port.onmessage = (event) => {
          try {
            fromWorklet(event.data);
          } catch (e) {
            self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
          }
        };
        break;
      case 'seek':
        position = core.seek(message.frame);
        self.postMessage({ type: 'position', frame: position });
        break;
      case 'render': {
        const frames = message.slices * kSliceFrames;
        const left = new Float32Array(frames);
        const right = new Float32Array(frames);
        const kept = core.render(left, right, 0, frames);
        const frame = position;
        position += frames;
        self.postMessage({ type: 'chunk', frame, left, right, kept, peaks: core.takePeaks() },
                         [left.buffer, right.buffer]);
        break;
      }
    }
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
  }
};
