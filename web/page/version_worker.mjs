// version_worker.mjs: brings a new version of the playing song (a song text edited
// and compiled again) to the playing song time, off the audio thread, so that the
// worklet can swap it in between two slices without rendering a catch-up itself.
//
// Each version is loaded into a fresh instance of the engine module, as the worklet
// loads it into a fresh instance of its own. The state captured here is the one the
// page's jumps use too: restored there, its pointers are moved to that copy's own
// memory, and the module refuses a state of another song (a key in the state).
//
// Messages in: { type: 'init', wasm }; { type: 'prepare', id, image, frame, mute,
// solo, loop, songEvents } (load, mute and pass over the song's own events as the
// player does, render silently to frame (the slice start at or after it), capture; loop { from, to } while the song
// loops: the loop is set first, frame lies in it);
// { type: 'advance', id, frame } (the prepared version on to a later frame, capture
// again: the player had passed the first one; in a loop, a frame at or past its end
// is its start). A newer id abandons the one in flight between two steps of the
// silent render.
// Messages out: 'ready', { type: 'prepared', id, frame, state, loopState,
// checkpoints } (state transferred; loopState: the state at the loop's start, or
// null; checkpoints: [{ frame, bytes }] made since the last reply, see below),
// { type: 'abandoned', id }, { type: 'error', id, message }.
//
// The silent render from time 0 keeps a checkpoint every kCheckpointSpacingFrames,
// the spacing the jumps worker keeps (render_worker.mjs): handed to it with the
// version, they spare it rendering the same frames again once the version plays.
// Only a render that has gone on from time 0 without a jump back makes them.
import { EngineCore, kCheckpointSpacingFrames, kSliceFrames } from './engine_core.mjs';

let compiled = null;
let prepared = null;  // { id, core } of the last version brought to a frame
let latest = -1;      // the newest id asked for

// Newer messages are read between two steps: a zero-delay post, as timers are held back.
const yielder = new MessageChannel();
const yieldToMessages = () => new Promise((resolve) => {
  yielder.port1.onmessage = () => resolve();
  yielder.port2.postMessage(null);
});

// Renders silently on to frame, one checkpoint spacing (some 40 ms of work) at a
// time, keeping checkpoints on the way while they follow on from time 0.
async function moveTo(id, core, frame) {
  let at = core.position();
  while (at < frame) {
    if (id !== latest) return false;
    at = core.advance(Math.min(frame, at - (at % kCheckpointSpacingFrames) + kCheckpointSpacingFrames) - at);
    keepCheckpoint(at, core);
    await yieldToMessages();
  }
  return id === latest;
}

function keepCheckpoint(at, core) {
  if (at !== prepared.made || at % kCheckpointSpacingFrames !== 0) return;
  prepared.checkpoints.push({ frame: at, bytes: core.capture() });
  prepared.made = at + kCheckpointSpacingFrames;
}

async function bring(id, core, frame) {
  // A version moves by whole slices: a frame within one is brought to the next.
  frame = Math.ceil(frame / kSliceFrames) * kSliceFrames;
  const { loop } = prepared;
  if (loop && (frame >= loop.to || frame < core.position())) {
    if (frame >= loop.to) frame = loop.from;
    core.restore(loop.state);
    prepared.made = -1;  // no longer a render from time 0
  }
  if (!(await moveTo(id, core, frame))) {
    self.postMessage({ type: 'abandoned', id });
    return;
  }
  const state = core.capture();
  const loopState = loop ? loop.state.slice() : null;
  const checkpoints = prepared.checkpoints.splice(0);
  const transfer = [state.buffer, ...checkpoints.map((c) => c.bytes.buffer)];
  if (loopState) transfer.push(loopState.buffer);
  self.postMessage({ type: 'prepared', id, frame: core.position(), state, loopState, checkpoints }, transfer);
}

self.onmessage = async (event) => {
  const message = event.data;
  try {
    switch (message.type) {
      case 'init':
        compiled = await WebAssembly.compile(message.wasm);
        self.postMessage({ type: 'ready' });
        break;
      case 'prepare': {
        latest = message.id;
        if (prepared) prepared.core.unload();
        prepared = null;
        const core = await EngineCore.create(compiled);
        const info = core.load(message.image, null);
        if (!info.ok) throw new Error(info.error);
        core.setMute(message.mute, message.solo);
        if (message.songEvents === false) core.setSongEvents(false);
        prepared = { id: message.id, core, loop: null, checkpoints: [], made: 0 };
        keepCheckpoint(0, core);
        if (message.loop) {
          // The loop as the player set it: its start reached silently, its state kept.
          const from = message.loop.from - (message.loop.from % kSliceFrames);
          if (!(await moveTo(message.id, core, from))) {
            self.postMessage({ type: 'abandoned', id: message.id });
            break;
          }
          if (core.loopHere(message.loop.to) < 0) throw new Error('the loop could not be set');
          prepared.loop = { from, to: message.loop.to, state: core.capture() };
        }
        await bring(message.id, core, message.frame);
        break;
      }
      case 'advance':
        if (!prepared || prepared.id !== message.id) {
          self.postMessage({ type: 'abandoned', id: message.id });
          break;
        }
        await bring(message.id, prepared.core, message.frame);
        break;
    }
  } catch (e) {
    self.postMessage({ type: 'error', id: message.id, message: String(e && e.message ? e.message : e) });
  }
};
