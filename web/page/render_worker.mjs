// render_worker.mjs: renders a song off the page's main thread. Two uses, one
// worker each: the buffer path (a page opened from the file system, where no
// audio worklet can load), where the page asks for chunks and schedules them back
// to back as audio buffers; and measuring a song's length, which is known only
// once the song has been rendered to its end (a worker of its own renders it
// silently, as `doziveda render` would, and reports the frames).
//
// Messages in: { type: 'init', wasm }, { type: 'load', image, samples } (a song
// that does not load changes nothing), { type: 'seek', frame },
// { type: 'render', slices }, { type: 'measure', image, samples }.
// Messages out: 'ready', { type: 'error', message }, { type: 'loaded', info },
// { type: 'position', frame }, { type: 'chunk', frame, left, right, kept, peaks }
// (left and right transferred; kept < their length at the song's end); to
// 'measure': { type: 'loaded', info } at once, then { type: 'length', frames }.
import { EngineCore, kSliceFrames } from './engine_core.mjs';

let core = null;
let position = 0;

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
