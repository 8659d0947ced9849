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
// player does, render silently to frame, capture; loop { from, to } while the song
// loops: the loop is set first, frame lies in it);
// { type: 'advance', id, frame } (the prepared version on to a later frame, capture
// again: the player had passed the first one; in a loop, a frame at or past its end
// is its start). A newer id abandons the one in flight between two steps of the
// silent render.
// Messages out: 'ready', { type: 'prepared', id, frame, state, loopState } (state
// transferred; loopState: the state at the loop's start, or null),
// { type: 'abandoned', id }, { type: 'error', id, message }.
import { EngineCore } from './engine_core.mjs';

// The silent render runs in steps of this many frames (about 1.5 s of song time,
// some 60 ms of work), between which newer messages are read.
const kStepFrames = 256 * 256;

let compiled = null;
let prepared = null;  // { id, core } of the last version brought to a frame
let latest = -1;      // the newest id asked for

const yieldToMessages = () => new Promise((resolve) => setTimeout(resolve, 0));

async function moveTo(id, core, frame) {
  let at = core.position();
  while (at < frame) {
    if (id !== latest) return false;
    at = core.seek(Math.min(frame, at + kStepFrames));
    await yieldToMessages();
  }
  return id === latest;
}

async function bring(id, core, frame) {
  const { loop } = prepared;
  if (loop && frame >= loop.to) {
    frame = loop.from;
    core.restore(loop.state);
  } else if (loop && frame < core.position()) {
    core.restore(loop.state);
  }
  if (!(await moveTo(id, core, frame))) {
    self.postMessage({ type: 'abandoned', id });
    return;
  }
  const state = core.capture();
  const loopState = loop ? loop.state.slice() : null;
  self.postMessage({ type: 'prepared', id, frame: core.position(), state, loopState },
                   loopState ? [state.buffer, loopState.buffer] : [state.buffer]);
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
        prepared = { id: message.id, core, loop: null };
        if (message.loop) {
          // The loop as the player set it: its start reached silently, its state kept.
          const from = core.setLoop(message.loop.from, message.loop.to);
          if (from < 0) throw new Error('the loop could not be set');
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
