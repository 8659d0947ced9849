// download_worker.mjs: renders a whole song into a WAV file off the page's main
// thread, as `doziveda render SONG -o SONG.wav` writes it: 16-bit PCM, stereo,
// 44,100 Hz, the song to its end (the last event, then until one second of
// silence, at most 30 s of tail), in chunks of 16 slices from time 0, with the
// 44-byte header the program's writer (libsndfile) puts before the samples.
//
// Messages in: { type: 'wav', wasm, image (null: the built-in song), frames (the
// length when known, for the progress; else 0) }, { type: 'image', wasm } (the
// built-in song's image).
// Messages out: { type: 'progress', done, total } (frames) now and then, then
// { type: 'wav', bytes } or { type: 'image', bytes } (transferred), or
// { type: 'error', message }.
import { EngineCore, kSampleRate, kSliceFrames } from './engine_core.mjs';

const kChunkFrames = 16 * kSliceFrames;
const kProgressMs = 100;

// The RIFF/WAVE header of frames frames of 16-bit stereo at 44,100 Hz.
export function wavHeader(frames) {
  const dataBytes = frames * 4;
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, value) => { for (let i = 0; i < 4; ++i) header.setUint8(at + i, value.charCodeAt(i)); };
  text(0, 'RIFF');
  header.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  header.setUint32(16, 16, true);             // the format chunk's size
  header.setUint16(20, 1, true);              // PCM
  header.setUint16(22, 2, true);              // channels
  header.setUint32(24, kSampleRate, true);
  header.setUint32(28, kSampleRate * 4, true);  // bytes a second
  header.setUint16(32, 4, true);              // bytes a frame
  header.setUint16(34, 16, true);             // bits a sample
  text(36, 'data');
  header.setUint32(40, dataBytes, true);
  return new Uint8Array(header.buffer);
}

async function renderWav(message) {
  const core = await EngineCore.create(message.wasm);
  const info = core.load(message.image, null);
  if (!info.ok) throw new Error(info.error);
  const m = core.module;
  core.reserve(kChunkFrames);
  const chunks = [];
  let done = 0;
  let total = message.frames || info.eventFrames + kSampleRate;
  let shown = 0;
  for (;;) {
    const kept = m._dz_render(core.song, core.pcm, 0, kChunkFrames, 1);
    chunks.push(m.HEAPU8.slice(core.pcm, core.pcm + kept * 4));
    done += kept;
    if (kept < kChunkFrames) break;
    if (done > total) total = done + kSampleRate;
    if (Date.now() - shown >= kProgressMs) {
      shown = Date.now();
      self.postMessage({ type: 'progress', done, total });
    }
  }
  core.unload();
  self.postMessage({ type: 'progress', done, total: done });
  const bytes = new Uint8Array(44 + done * 4);
  bytes.set(wavHeader(done), 0);
  let at = 44;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

self.onmessage = async (event) => {
  const message = event.data;
  try {
    if (message.type === 'wav') {
      const bytes = await renderWav(message);
      self.postMessage({ type: 'wav', bytes }, [bytes.buffer]);
    } else if (message.type === 'image') {
      const core = await EngineCore.create(message.wasm);
      const bytes = core.builtinImage();
      self.postMessage({ type: 'image', bytes }, [bytes.buffer]);
    }
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
  }
};
