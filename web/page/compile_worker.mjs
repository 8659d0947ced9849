// compile_worker.mjs: compiles song texts dropped on the page into song images,
// off the main thread, with the toolchain module (web/web_compile.cpp), which it
// fetches beside itself on first use.
//
// Message in: { text (bytes), name }. Message out: { ok: true, image, bpm,
// beatsPerBar, moved, samplesPerTick } (image transferred; bpm 0 when the text
// gives no tempo; moved: events the image's tick gap table could not keep on their
// tick; samplesPerTick: its tick grid) or { ok: false, error }.
// Also { type: 'arrange', bytes, name }: a MIDI file's song text as `doziveda
// arrange` writes it ({ ok: true, text }); the file stays in this worker's module,
// where the text's later compiles find it. { type: 'decompile', bytes, name }: a
// song image's text as `doziveda decompile` writes it ({ ok: true, text }); its
// sample record files stay in this worker's module, beside the text, for its
// compiles. And { type: 'presets' }: the shipped
// presets ({ ok: true, presets: [{ name, description }] }).
// A page opened from a file, which can fetch nothing, gives the module's bytes
// first: { type: 'toolchain', wasm } (no reply).
import createDozivedaToolchain from './doziveda_toolchain.mjs';

let toolchain = null;
let givenWasm = null;

async function load() {
  if (!toolchain) {
    let wasmBinary = givenWasm;
    if (!wasmBinary) {
      const response = await fetch(new URL('doziveda_toolchain.wasm', import.meta.url));
      if (!response.ok) throw new Error(`cannot load the song toolchain (${response.status})`);
      wasmBinary = new Uint8Array(await response.arrayBuffer());
    }
    toolchain = await createDozivedaToolchain({ wasmBinary, locateFile: (name) => name });
  }
  return toolchain;
}

function copyString(m, text) {
  const bytes = new TextEncoder().encode(`${text}\0`);
  const pointer = m._malloc(bytes.length);
  m.HEAPU8.set(bytes, pointer);
  return pointer;
}

function copyBytes(m, bytes) {
  const pointer = m._malloc(Math.max(bytes.length, 1));
  m.HEAPU8.set(bytes, pointer);
  return pointer;
}

async function other(message) {
  const m = await load();
  if (message.type === 'presets') return { ok: true, presets: JSON.parse(m.UTF8ToString(m._dz_presets())).presets };
  const bytes = new Uint8Array(message.bytes);
  const bytesPointer = copyBytes(m, bytes);
  const namePointer = copyString(m, message.name);
  const text = (message.type === 'decompile' ? m._dz_decompile : m._dz_arrange)(bytesPointer, bytes.length, namePointer);
  m._free(bytesPointer);
  m._free(namePointer);
  return text === 0 ? { ok: false, error: m.UTF8ToString(m._dz_error()) } : { ok: true, text: m.UTF8ToString(text) };
}

self.onmessage = async (event) => {
  if (event.data.type === 'toolchain') {
    givenWasm = new Uint8Array(event.data.wasm);
    return;
  }
  if (event.data.type) {
    try {
      self.postMessage(await other(event.data));
    } catch (e) {
      self.postMessage({ ok: false, error: String(e && e.message ? e.message : e) });
    }
    return;
  }
  const { text, name } = event.data;
  try {
    const m = await load();
    const bytes = new Uint8Array(text);
    const textPointer = m._malloc(Math.max(bytes.length, 1));
    m.HEAPU8.set(bytes, textPointer);
    const namePointer = copyString(m, name);
    const image = m._dz_compile(textPointer, bytes.length, namePointer);
    m._free(textPointer);
    m._free(namePointer);
    if (image === 0) {
      self.postMessage({ ok: false, error: m.UTF8ToString(m._dz_error()) });
      return;
    }
    const copy = m.HEAPU8.slice(image, image + m._dz_compiled_bytes());
    self.postMessage({ ok: true, image: copy, bpm: m._dz_compiled_bpm(), beatsPerBar: m._dz_compiled_beats_per_bar(),
                      moved: m._dz_compiled_moved_events(), samplesPerTick: m._dz_compiled_samples_per_tick() },
                     [copy.buffer]);
  } catch (e) {
    self.postMessage({ ok: false, error: String(e && e.message ? e.message : e) });
  }
};
