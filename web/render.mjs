// render.mjs: renders a song with the WebAssembly engine under Node, as
// `doziveda render` does natively; the two write the same bytes.
//
//   node render.mjs [SONG] -o OUT [--frames N | --seconds S] [--gm FILE]
//                   [--samples FILE] [--volume V] [-q]
//
// SONG is a song image or a Standard MIDI File (known by its MThd header), which
// is arranged and compiled as `doziveda render` does it, by the toolchain's module
// (doziveda_toolchain.mjs beside this script); a song text is compiled first with
// `doziveda compile`, as it may name files beside it.
// Without SONG it renders the built-in song (linked into the module). OUT ends in
// .raw (16-bit little-endian stereo) or .f32 (32-bit float, interleaved). Without a
// length the whole song is rendered: to the last event, then until one second of
// silence. Exit codes: 0 written, 1 "error: ..." for a song or file that cannot be
// read or written, 2 usage.
//
// Compressed samples are decoded by the module (libsndfile, as natively).
// --samples names a decoded-samples file (made by doziveda_samples beside this
// script) whose records are taken instead.
import { readFileSync, renameSync, rmSync, statSync, openSync, readSync, closeSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const kSampleRate = 44100;
const kChunkFrames = 16 * 256;  // a multiple of the engine's 256-frame slice
// Where the program looks for the General MIDI collection when neither --gm nor
// DOZIVEDA_GM_FILE names one (src/codec/gm_file.cpp).
const kSystemGmPaths = [
  '/usr/share/sounds/sf2/default-GM.sf2',
  '/usr/share/sounds/sf2/FluidR3_GM.sf2',
  '/usr/share/sounds/sf2/TimGM6mb.sf2',
];

const usageLine =
  'usage: render.mjs [SONG] -o OUT.raw|OUT.f32 [--frames N | --seconds S] [--gm FILE] [--samples FILE] [--volume V] [-q]';

class UsageError extends Error {}
class CommandError extends Error {}

const help = `${usageLine}

Renders SONG (a song image or a Standard MIDI File; default: the built-in song) with
the WebAssembly engine.
  -o, --output FILE   output: .raw (16-bit stereo) or .f32 (float stereo)
  --frames N          render exactly N frames at 44100 Hz
  --seconds S         render S seconds (default: the whole song)
  --gm FILE           General MIDI collection file (SoundFont 2)
  --samples FILE      decoded samples of the song (made by doziveda_samples)
  --volume V          output volume factor before the 16-bit conversion (default 1)
  -q, --quiet         no progress output
  -h, --help          this text`;

function parseArguments(argv) {
  const options = { song: '', output: '', frames: null, seconds: null, gm: '', samples: '', volume: 1, quiet: false };
  let songGiven = false;
  const value = (i, name) => {
    if (i + 1 >= argv.length) throw new UsageError(`${name} needs a value`);
    return argv[i + 1];
  };
  const number = (text, name) => {
    if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(text)) throw new UsageError(`${name}: '${text}' is not a number`);
    return Number(text);
  };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    switch (arg) {
      case '-h': case '--help': return null;
      case '-o': case '--output': options.output = value(i, arg); ++i; break;
      case '--frames': {
        const text = value(i, arg); ++i;
        if (!/^\d+$/.test(text)) throw new UsageError(`--frames: '${text}' is not a frame count`);
        options.frames = BigInt(text);
        if (options.frames > 0xffffffffffffn) throw new UsageError('--frames is too large');
        options.frames = Number(options.frames);
        break;
      }
      case '--seconds': options.seconds = number(value(i, arg), arg); ++i; break;
      case '--gm': options.gm = value(i, arg); ++i; break;
      case '--samples': options.samples = value(i, arg); ++i; break;
      case '--volume':
        options.volume = number(value(i, arg), arg); ++i;
        if (!(options.volume >= 0 && options.volume <= 16)) throw new UsageError('--volume must be between 0 and 16');
        break;
      case '-q': case '--quiet': options.quiet = true; break;
      default:
        if (arg.startsWith('-') && arg !== '-') throw new UsageError(`unknown option ${arg}`);
        if (songGiven) throw new UsageError(`more than one song named ('${options.song}', '${arg}')`);
        options.song = arg;
        songGiven = true;
    }
  }
  if (!options.output) throw new UsageError('-o is required');
  if (!/\.(raw|f32)$/.test(options.output)) {
    throw new UsageError(`cannot tell the output format of '${options.output}': use .raw or .f32`);
  }
  if (options.frames !== null && options.seconds !== null) throw new UsageError('--frames excludes --seconds');
  if (options.seconds !== null && !(options.seconds >= 0 && options.seconds <= 24 * 3600)) {
    throw new CommandError('--seconds must be between 0 and 86400');
  }
  return options;
}

function readFile(path, what) {
  try {
    return readFileSync(path);
  } catch {
    throw new CommandError(`cannot open ${what} '${path}'`);
  }
}

// The first maxBytes bytes of a file (a General MIDI collection may be 140 MB; the
// engine reads only its start).
function readFileStart(path, maxBytes, what) {
  let fd;
  try {
    fd = openSync(path, 'r');
    const size = Math.min(statSync(path).size, maxBytes);
    const bytes = Buffer.alloc(size);
    let got = 0;
    while (got < size) {
      const n = readSync(fd, bytes, got, size - got, got);
      if (n === 0) break;
      got += n;
    }
    return bytes.subarray(0, got);
  } catch {
    throw new CommandError(`cannot open ${what} '${path}'`);
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

// The collection as the program finds it: --gm (which must open), then
// DOZIVEDA_GM_FILE (a warning when it does not open), then the system's paths.
function gmCollection(option, wanted) {
  if (option) return readFileStart(option, wanted, 'General MIDI collection');
  const environment = process.env.DOZIVEDA_GM_FILE;
  if (environment) {
    try {
      return readFileStart(environment, wanted, 'General MIDI collection');
    } catch {
      process.stderr.write(`warning: DOZIVEDA_GM_FILE names '${environment}', which cannot be opened\n`);
      return null;
    }
  }
  for (const path of kSystemGmPaths) {
    try {
      if (statSync(path).isFile()) return readFileStart(path, wanted, 'General MIDI collection');
    } catch {
      // not there: try the next
    }
  }
  return null;
}

function decodedSamples(options) {
  return options.samples ? readFile(options.samples, 'decoded-samples file') : null;
}

async function loadModule(name) {
  const { default: create } = await import(pathToFileURL(join(here, `${name}.mjs`)).href);
  return create({ wasmBinary: readFileSync(join(here, `${name}.wasm`)) });
}

// A Standard MIDI File, known by its header as the program knows it.
function isMidiFile(bytes) {
  return bytes.length >= 4 && bytes.subarray(0, 4).toString('latin1') === 'MThd';
}

// The song image of a MIDI file: arranged with the shipped presets and compiled
// by the toolchain's module (web/web_compile.cpp), as `doziveda render` does.
async function compileMidiFile(bytes, path) {
  const toolchain = await loadModule('doziveda_toolchain');
  const name = new TextEncoder().encode(`${path}\0`);
  const text = copyIn(toolchain, bytes);
  const namePointer = copyIn(toolchain, name);
  const image = toolchain._dz_compile(text, bytes.length, namePointer);
  toolchain._free(text);
  toolchain._free(namePointer);
  if (image === 0) {
    const reason = toolchain.UTF8ToString(toolchain._dz_error());
    throw new CommandError(reason.startsWith(`${path}: `) ? reason : `${path}: ${reason}`);
  }
  return toolchain.HEAPU8.slice(image, image + toolchain._dz_compiled_bytes());
}

// Copies bytes into the module's memory; the caller frees the pointer.
function copyIn(module, bytes) {
  const pointer = module._malloc(Math.max(bytes.length, 1));
  if (pointer === 0) throw new CommandError('out of memory');
  module.HEAPU8.set(bytes, pointer);
  return pointer;
}

async function render(options) {
  const engine = await loadModule('doziveda_engine');
  const songName = options.song || 'built-in song';
  let image;
  if (options.song) {
    if (options.song.endsWith('.toml')) {
      throw new CommandError(`'${options.song}' is a song text: compile it first (doziveda compile)`);
    }
    image = readFile(options.song, 'song file');
    if (image.length === 0) throw new CommandError(`song file '${options.song}' is empty`);
    if (isMidiFile(image)) image = await compileMidiFile(image, options.song);
  } else {
    image = engine.HEAPU8.slice(engine._dz_builtin_image(), engine._dz_builtin_image() + engine._dz_builtin_image_bytes());
  }
  const samples = decodedSamples(options);
  const gm = gmCollection(options.gm, engine._dz_gm_bytes_wanted());

  const pointers = [copyIn(engine, image)];
  if (samples) pointers.push(copyIn(engine, samples));
  if (gm) pointers.push(copyIn(engine, gm));
  const song = engine._dz_load(pointers[0], image.length, samples ? pointers[1] : 0, samples ? samples.length : 0,
                               gm ? pointers[pointers.length - 1] : 0, gm ? gm.length : 0, gm ? 1 : 0);
  for (const p of pointers) engine._free(p);
  if (song === 0) {
    const reason = engine.UTF8ToString(engine._dz_error());
    throw new CommandError(samples && reason.startsWith('decoded-samples') ? reason : `${songName}: ${reason}`);
  }
  if (options.song) {
    for (let k = 0; k < engine._dz_warning_count(song); ++k) {
      process.stderr.write(`warning: ${songName}: ${engine.UTF8ToString(engine._dz_warning(song, k))}\n`);
    }
  }
  engine._dz_set_volume(song, options.volume);

  let total = null;
  if (options.frames !== null) total = options.frames;
  if (options.seconds !== null) total = Math.round(options.seconds * kSampleRate);
  const wantsFloat = options.output.endsWith('.f32');
  const pcm = engine._malloc(kChunkFrames * 4);
  const floats = wantsFloat ? engine._malloc(kChunkFrames * 8) : 0;

  // Written beside the target, then renamed: a failed render leaves no file.
  const temporary = `${options.output}.part`;
  let fd;
  try {
    fd = openSync(temporary, 'w');
  } catch {
    throw new CommandError(`cannot write '${options.output}'`);
  }
  const started = Date.now();
  let done = 0;
  try {
    for (;;) {
      let n = kChunkFrames;
      if (total !== null) {
        if (done >= total) break;
        n = Math.min(n, total - done);
      }
      const kept = engine._dz_render(song, pcm, floats, n, total === null ? 1 : 0);
      const bytes = wantsFloat ? engine.HEAPU8.subarray(floats, floats + kept * 8)
                               : engine.HEAPU8.subarray(pcm, pcm + kept * 4);
      writeSync(fd, bytes);
      done += kept;
      if (total === null && kept < n) break;
    }
    closeSync(fd);
    fd = undefined;
    renameSync(temporary, options.output);
  } catch (e) {
    if (fd !== undefined) closeSync(fd);
    rmSync(temporary, { force: true });
    throw e instanceof CommandError ? e : new CommandError(`cannot write '${options.output}'`);
  } finally {
    engine._dz_free(song);
  }
  if (!options.quiet && process.stderr.isTTY) {
    const seconds = (Date.now() - started) / 1000;
    process.stderr.write(`${(done / kSampleRate).toFixed(1)} s rendered in ${seconds.toFixed(1)} s\n`);
  }
}

async function main() {
  try {
    const options = parseArguments(process.argv.slice(2));
    if (options === null) {
      process.stdout.write(`${help}\n`);
      return 0;
    }
    await render(options);
  } catch (e) {
    if (e instanceof UsageError) {
      process.stderr.write(`${e.message}\n${usageLine}\n`);
      return 2;
    }
    if (e instanceof CommandError) {
      process.stderr.write(`error: ${e.message}\n`);
      return 1;
    }
    throw e;
  }
  return 0;
}

process.exitCode = await main();
