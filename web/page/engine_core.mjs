// engine_core.mjs: the render code the audio worklet and the buffer worker share.
// It wraps the WebAssembly module's C functions (web/web_song.cpp): load a song,
// render whole slices of 256 frames, seek, read the meters. Output samples are the
// 16-bit samples the native program sends to its sound device, divided by 32768,
// so a page's output equals `doziveda render` sample for sample.
//
// Kept free of anything but the module and plain JavaScript: it runs in an
// AudioWorkletGlobalScope (no URL, no TextDecoder, no fetch) as well as a Worker.
import createDozivedaEngine from './doziveda_engine.mjs';

export const kSampleRate = 44100;
export const kSliceFrames = 256;
export const kMeterCount = 18;  // 16 channels, then the master's left and right
const kMeasureFrames = 64 * kSliceFrames;  // frames per call while measuring a song

export const kNoFrame = 0xFFFFFFFF;  // the module's answer for a refused loop or state
// The spacing of the checkpoints the page's workers make (0.998 s, 172 slices):
// rendering one spacing, the longest a jump renders once its checkpoint exists,
// takes under 50 ms for the built-in song.
export const kCheckpointSpacingFrames = 172 * kSliceFrames;

export class EngineCore {
  // wasm: the module's .wasm file (an ArrayBuffer or typed array), or the module
  // compiled (a WebAssembly.Module), which makes a fresh instance without compiling.
  static async create(wasm) {
    if (wasm instanceof WebAssembly.Module) {
      const instantiateWasm = (imports, receive) => {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
        return {};
      };
      return new EngineCore(await createDozivedaEngine({ instantiateWasm, locateFile: (name) => name }));
    }
    const module = await createDozivedaEngine({ wasmBinary: new Uint8Array(wasm), locateFile: (name) => name });
    return new EngineCore(module);
  }

  constructor(module) {
    this.module = module;
    this.song = 0;
    this.capacity = 0;  // frames the scratch buffer holds
    this.pcm = 0;
    this.peaks = new Float32Array(kMeterCount);
    this.ended = false;
    this.songEvents = true;  // false: only live input sounds, and the song never ends
  }

  builtinImage() {
    const m = this.module;
    const start = m._dz_builtin_image();
    return m.HEAPU8.slice(start, start + m._dz_builtin_image_bytes());
  }

  // Loads a song image (null: the built-in song) and its decoded samples (or
  // null). Returns { ok, error, warnings, title, author, eventFrames }. The song
  // replaces the previous one only when it loads: a song that fails leaves the
  // previous one loaded, where it was.
  load(image, samples) {
    const m = this.module;
    if (!image) image = this.builtinImage();
    const copies = [];
    const copyIn = (bytes) => {
      const pointer = m._malloc(Math.max(bytes.length, 1));
      m.HEAPU8.set(bytes, pointer);
      copies.push(pointer);
      return pointer;
    };
    const imagePointer = copyIn(new Uint8Array(image));
    const samplesBytes = samples ? new Uint8Array(samples) : null;
    const samplesPointer = samplesBytes ? copyIn(samplesBytes) : 0;
    const song = m._dz_load(imagePointer, image.byteLength, samplesPointer, samplesBytes ? samplesBytes.length : 0, 0, 0, 0);
    for (const pointer of copies) m._free(pointer);
    if (song === 0) return { ok: false, error: m.UTF8ToString(m._dz_error()) };
    this.unload();
    this.song = song;
    if (!this.songEvents) m._dz_set_song_events(song, 0);
    const warnings = [];
    for (let k = 0; k < m._dz_warning_count(song); ++k) warnings.push(m.UTF8ToString(m._dz_warning(song, k)));
    this.ended = false;
    this.peaks.fill(0);
    return {
      ok: true,
      warnings,
      title: m.UTF8ToString(m._dz_title(song)),
      author: m.UTF8ToString(m._dz_author(song)),
      eventFrames: m._dz_event_frames(song),
    };
  }

  unload() {
    if (this.song !== 0) this.module._dz_free(this.song);
    this.song = 0;
  }

  // Renders frames (a multiple of 256) into left[offset..] and right[offset..];
  // returns the frames the song gave before its end (the rest is zeros). The
  // meters' peaks add up until takePeaks().
  render(left, right, offset, frames) {
    const m = this.module;
    if (this.song === 0 || this.ended) {
      left.fill(0, offset, offset + frames);
      right.fill(0, offset, offset + frames);
      return 0;
    }
    this.reserve(frames);
    const kept = m._dz_render(this.song, this.pcm, 0, frames, this.songEvents ? 1 : 0);
    // Views are made after the call: memory may have grown during it.
    const pcm = new Int16Array(m.HEAPU8.buffer, this.pcm, frames * 2);
    for (let i = 0; i < kept; ++i) {
      left[offset + i] = pcm[2 * i] / 32768;
      right[offset + i] = pcm[2 * i + 1] / 32768;
    }
    left.fill(0, offset + kept, offset + frames);
    right.fill(0, offset + kept, offset + frames);
    const meters = new Float32Array(m.HEAPU8.buffer, m._dz_meters(this.song), kMeterCount);
    for (let k = 0; k < kMeterCount; ++k) this.peaks[k] = Math.max(this.peaks[k], meters[k]);
    if (kept < frames) this.ended = true;
    return kept;
  }

  // Renders the song silently from frame 0 to its end, as a whole-song render
  // ends it (the last event, then one second of silence, at most 30 s of tail);
  // returns its length in frames. Call it right after load().
  measure() {
    const m = this.module;
    if (this.song === 0) return 0;
    const frames = kMeasureFrames;
    this.reserve(frames);
    let length = 0;
    for (;;) {
      const kept = m._dz_render(this.song, this.pcm, 0, frames, 1);
      length += kept;
      if (kept < frames) break;
    }
    this.ended = true;
    return length;
  }

  // A scratch buffer in the module for frames of 16-bit stereo.
  reserve(frames) {
    if (frames <= this.capacity) return;
    if (this.pcm !== 0) this.module._free(this.pcm);
    this.pcm = this.module._malloc(frames * 4);
    this.capacity = frames;
  }

  // Moves to frame (rounded down to the slice grid); returns the frame reached.
  seek(frame) {
    if (this.song === 0) return 0;
    this.ended = false;
    this.peaks.fill(0);
    return this.module._dz_seek(this.song, Math.max(0, Math.floor(frame)));
  }

  // Mute and solo: bit n is channel n + 1.
  setMute(mute, solo) {
    if (this.song !== 0) this.module._dz_set_mute(this.song, mute >>> 0, solo >>> 0);
  }

  // Loops from..to (frames, rounded down to the grid); returns the loop's start, or
  // -1 when to is not past from (no loop then).
  setLoop(from, to) {
    if (this.song === 0) return -1;
    this.ended = false;
    this.peaks.fill(0);
    const start = this.module._dz_set_loop(this.song, Math.max(0, Math.floor(from)), Math.max(0, Math.floor(to))) >>> 0;
    return start === kNoFrame ? -1 : start;
  }

  clearLoop() {
    if (this.song !== 0) this.module._dz_clear_loop(this.song);
  }

  // A loop from the position (a slice start: a restored state's frame) to to,
  // without moving; returns its start, or -1.
  loopHere(to) {
    if (this.song === 0) return -1;
    const start = this.module._dz_loop_here(this.song, Math.max(0, Math.floor(to))) >>> 0;
    return start === kNoFrame ? -1 : start;
  }

  // A MIDI channel message that acts at the start of the slice holding frame.
  liveEvent(frame, status, data1, data2) {
    if (this.song === 0) return false;
    return this.module._dz_live_event(this.song, Math.max(0, Math.floor(frame)), status, data1, data2) === 1;
  }

  // A keyboard's MIDI message at frame, read with its General MIDI meanings as the
  // native live host reads it; returns the engine events it gave.
  midiEvent(frame, status, data1, data2) {
    if (this.song === 0) return 0;
    return this.module._dz_midi_event(this.song, Math.max(0, Math.floor(frame)), status, data1, data2);
  }

  // The live input's events dispatched since the last call, as [frame, status,
  // data1, data2] (frame: where it acted: a note-off's frame - 1, a late one's slice
  // start), or null when there are none.
  takePlayed() {
    const m = this.module;
    if (this.song === 0) return null;
    const count = m._dz_played_count(this.song);
    if (count === 0) return null;
    const words = new Uint32Array(m.HEAPU8.buffer, m._dz_played(this.song), count * 4);
    const events = [];
    for (let k = 0; k < count; ++k) events.push([words[4 * k], words[4 * k + 1], words[4 * k + 2], words[4 * k + 3]]);
    m._dz_played_clear(this.song);
    return events;
  }

  // Whether the song's own events play; without them its clock runs on past its end.
  setSongEvents(on) {
    this.songEvents = Boolean(on);
    if (this.song !== 0) this.module._dz_set_song_events(this.song, on ? 1 : 0);
  }

  // How many of the slices (frames) hold an event of the song's own on channel.
  songSlices(channel, slices) {
    const m = this.module;
    if (this.song === 0 || slices.length === 0) return 0;
    const pointer = m._malloc(slices.length * 4);
    new Uint32Array(m.HEAPU8.buffer, pointer, slices.length).set(slices);
    const shared = m._dz_song_slices(this.song, channel, pointer, slices.length);
    m._free(pointer);
    return shared;
  }

  // The song frame of the next slice to render.
  position() {
    return this.song === 0 ? 0 : this.module._dz_position(this.song) >>> 0;
  }

  // Renders frames (whole slices) silently from the current position; returns the
  // frame reached. For a copy of the song that makes checkpoints or prepares a jump.
  advance(frames) {
    if (this.song === 0) return 0;
    return this.module._dz_advance(this.song, Math.max(0, Math.floor(frames))) >>> 0;
  }

  // Renders frames (whole slices) silently from the current position as playing
  // renders them, judging the whole-song end on the way (see length()); returns
  // the frame reached.
  renderSilently(frames) {
    if (this.song === 0) return 0;
    const whole = Math.max(0, Math.floor(frames)) - (Math.max(0, Math.floor(frames)) % kSliceFrames);
    this.reserve(whole);
    this.module._dz_render(this.song, this.pcm, 0, whole, 0);
    return this.position();
  }

  // The song's length in frames as a whole-song render ends it, once the renders
  // since the load (or since a restore at least a second of silence before the
  // song's last event) have reached its end; -1 before.
  length() {
    if (this.song === 0) return -1;
    const frames = this.module._dz_song_length(this.song) >>> 0;
    return frames === kNoFrame ? -1 : frames;
  }

  // The playing state as bytes (a Uint8Array of its own, whose buffer can be
  // transferred), for any copy of the same song: another song in this module or
  // another instance. What a worker hands the audio thread.
  capture() {
    const m = this.module;
    const bytes = m._dz_capture(this.song);
    const at = m._dz_captured(this.song);
    return m.HEAPU8.slice(at, at + bytes);
  }

  // Takes a captured state of the same song; returns { frame } or { error } (bytes
  // that are not one change nothing).
  restore(state) {
    const m = this.module;
    const bytes = new Uint8Array(state);
    const pointer = m._malloc(Math.max(bytes.length, 1));
    m.HEAPU8.set(bytes, pointer);
    const frame = m._dz_restore(this.song, pointer, bytes.length) >>> 0;
    m._free(pointer);
    if (frame === kNoFrame) return { error: m.UTF8ToString(m._dz_error()) };
    this.ended = false;
    this.peaks.fill(0);
    return { frame };
  }

  // The highest levels since the last call, 0..1 (a copy), and a fresh start.
  takePeaks() {
    const peaks = this.peaks.slice();
    this.peaks.fill(0);
    return peaks;
  }
}
