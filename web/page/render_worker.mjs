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
// The first copy renders as playing does and so finds the song's length on its
// way. A version of an edited text comes with the checkpoints its own silent render
// made (version_worker.mjs): they are taken in place of rendering those frames again.
//
// The worklet numbers the songs it plays (a load, a swapped-in version, a mute
// change: its checkpoints are made again from time 0 under the new mask) and tells
// this worker each one; a jump names its song, and one for an older song is dropped.
//
// Messages in: { type: 'init', wasm }, { type: 'load', image, samples } (a song
// that does not load changes nothing), { type: 'seek', frame },
// { type: 'render', slices }, { type: 'measure', image, samples, length } (length
// false: only loaded, for its title and author).
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// { type: 'position', frame }, { type: 'chunk', frame, left, right, kept, peaks }
// (left and right transferred; kept < their length at the song's end); to
// 'measure': { type: 'loaded', info } at once, then { type: 'length', frames }.
// Jumps: in { type: 'jumps', port, ahead } (port: a MessagePort to the worklet),
// { type: 'seed', image, mute, solo, songEvents, checkpoints } (the checkpoints
// another worker made from time 0 of a version about to play: see adoptSeed);
// out { type: 'ahead', song, reached, done, checkpoints, bytes, spacing, seconds,
// seeded } as checkpoints come (seeded: the last frame taken from a seed, or 0),
// { type: 'waiting', jump, frame, reached } while a jump waits,
// { type: 'length', song, frames } once the checkpoints have passed the end of a
// song playing without a mask and with its own events (its length, as 'measure'
// finds it). On the port in { type: 'song', song, image, samples, mute, solo,
// songEvents }, { type: 'mute', song, mute, solo, songEvents } (songEvents false:
// the copies pass over the song's own events), { type: 'jump', song, jump, frame };
// out { type: 'state', song, jump, frame, bytes } (bytes transferred).
import { EngineCore, kCheckpointSpacingFrames, kSampleRate, kSliceFrames } from './engine_core.mjs';

const kSpacingFrames = kCheckpointSpacingFrames;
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
  eventFrames: 0,   // the frames until the song's last event
  mute: 0,          // the copies' mask and choice of the song's own events
  solo: 0,
  songEvents: true,
  image: null,      // the song image loaded here
  seeded: 0,        // the last checkpoint taken from a seed (0: none)
  lengthSent: false,
  seed: null,       // checkpoints of a version made elsewhere: { image, mute, solo, songEvents, checkpoints }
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
  jumps.eventFrames = info.eventFrames;
  jumps.image = new Uint8Array(message.image);
  jumps.checkpoints = [];
  startAgain(message);
  adoptSeed();
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// Checkpoints of the song playing, made by the worker that brought this version to
// the playing time (from time 0 under the same mask): taken in place of rendering
// those frames again. Only those that leave the song's length to be judged here as
// a render from time 0 judges it are taken: made at least a second of silence
// before the last event (SongEnd's rule), or frame 0.
function adoptSeed() {
  const seed = jumps.seed;
  if (!seed || jumps.song < 0 || !jumps.image) return;
  if (seed.mute !== jumps.mute || seed.solo !== jumps.solo || seed.songEvents !== jumps.songEvents ||
      !sameBytes(seed.image, jumps.image)) {
    return;
  }
  jumps.seed = null;
  const usable = [];
  for (const c of seed.checkpoints) {
    if (c.frame !== usable.length * kSpacingFrames) break;  // they follow on from time 0
    if (c.frame > 0 && c.frame + kSampleRate > jumps.eventFrames) break;
    usable.push(c);
  }
  if (usable.length === 0 || usable[usable.length - 1].frame <= jumps.reached) return;
  const last = usable[usable.length - 1];
  const restored = jumps.first.restore(last.bytes);
  if (restored.error) return;
  jumps.checkpoints = [];
  jumps.bytes = 0;
  jumps.spacing = kSpacingFrames;
  for (const c of usable) {
    jumps.reached = c.frame;
    keepCheckpoint(c.bytes);
  }
  jumps.reached = last.frame;
  jumps.seeded = last.frame;
  report();
  schedule();
}

// From time 0 again under the song's (new) number, mute mask and choice of the
// song's own events. The state at frame 0 is the same under any of them: nothing
// has been rendered yet.
function startAgain(message) {
  jumps.song = message.song;
  jumps.mute = message.mute || 0;
  jumps.solo = message.solo || 0;
  jumps.songEvents = message.songEvents !== false;
  jumps.lengthSent = false;
  jumps.seeded = 0;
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
  if (jumps.checkpoints.length === 0) keepCheckpoint(jumps.first.capture());
  schedule();
}

// Keeps a checkpoint (a state's bytes) at the first copy's frame, thinning the
// list until it fits.
function keepCheckpoint(bytes) {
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
                     seconds: jumps.seconds, seeded: jumps.seeded });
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
  jumps.reached = jumps.first.renderSilently(next - jumps.reached);
  if (jumps.reached % jumps.spacing === 0) keepCheckpoint(jumps.first.capture());
  sendLength();
  if (jumps.reached >= jumps.last) jumps.seconds = (performance.now() - jumps.started) / 1000;
  if (jumps.reached % jumps.spacing === 0 || jumps.reached >= jumps.last) report();
  schedule();
}

// The song's length once the first copy's renders have found its end, for the song
// as it plays without a mask and with its own events (what the page shows).
function sendLength() {
  if (jumps.lengthSent || jumps.mute !== 0 || jumps.solo !== 0 || !jumps.songEvents) return;
  const frames = jumps.first.length();
  if (frames < 0) return;
  jumps.lengthSent = true;
  self.postMessage({ type: 'length', song: jumps.song, frames });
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
        if (info.ok && message.length !== false) self.postMessage({ type: 'length', frames: core.measure() });
        break;
      }
      case 'seed':
        jumps.seed = { ...message, image: new Uint8Array(message.image), mute: message.mute || 0,
                       solo: message.solo || 0, songEvents: message.songEvents !== false };
        adoptSeed();
        break;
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
