// studio.mjs: edit and listen. A song text is compiled in a worker (the toolchain
// module), the new version is brought to the playing song time in another worker
// (version_worker.mjs) and the audio worklet swaps it in between two slices
// (worklet.mjs), so what is heard from that slice on is, sample for sample, the new
// text rendered from time 0. A text that does not compile leaves the old version
// playing and gives the compiler's error with its line and column; a newer edit
// abandons the one in flight; a compile that runs longer than kCompileSeconds (a
// hostile text) has its worker ended and a fresh one started.

const kSliceFrames = 256;
export const kCompileSeconds = 4;
// Playing, the new version is brought this far ahead of the song's position when
// the swap is asked for (the messages to the worklet and its loading the image take
// a few milliseconds); each late arrival doubles it.
const kSwapMarginFrames = 64 * kSliceFrames;
const kSwapTries = 6;

// "NAME:LINE:COLUMN: message" (the compiler's form) to { line, column, message }
// (line and column 1-based; null when the error names no place in the text).
export function errorPlace(error, name) {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const match = new RegExp(`^(?:error: )?${escaped}:(\\d+):(\\d+): (.*)$`, 's').exec(error);
  if (!match) return null;
  return { line: Number(match[1]), column: Number(match[2]), message: match[3] };
}

// Makes a compile worker; a page that carries the toolchain inline puts its own here.
export const compileWorkers = {
  make: () => new Worker(new URL('compile_worker.mjs', import.meta.url), { type: 'module' }),
};

// The compile worker, ended and made again when a compile takes too long.
class Compiler {
  constructor() {
    this.worker = null;
    this.limitSeconds = kCompileSeconds;
    this.busy = Promise.resolve();  // the last request sent
  }

  start() {
    this.worker = compileWorkers.make();
  }

  // Another request to the worker ({ type: 'arrange' | 'presets', ... }: see
  // compile_worker.mjs), after any compile in flight; resolves to its reply.
  ask(message) {
    return this.queue(() => new Promise((resolve) => {
      if (!this.worker) this.start();
      this.worker.onmessage = (event) => resolve(event.data);
      this.worker.onerror = () => { this.worker = null; resolve({ ok: false, error: 'the song toolchain did not load' }); };
      this.worker.postMessage(message);
    }));
  }

  // Runs request (-> a promise) when the worker has answered every earlier one: each
  // reply goes to the request that asked for it.
  queue(request) {
    const result = this.busy.then(request);
    this.busy = result.catch(() => {});
    return result;
  }

  // Resolves to { image, metre } or { error }; a compile past the time limit ends the
  // worker and resolves to { error, stopped: true }.
  compile(text, name) {
    return this.queue(() => this.compileNow(text, name));
  }

  compileNow(text, name) {
    if (!this.worker) this.start();
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.worker.terminate();
        this.worker = null;
        resolve({ error: `${name}: the compile took longer than ${this.limitSeconds} s and was stopped ` +
                         '(the compiler has been started again)', stopped: true });
        this.start();
      }, this.limitSeconds * 1000);
      this.worker.onmessage = (event) => {
        clearTimeout(timer);
        const reply = event.data;
        if (reply.ok) {
          resolve({ image: new Uint8Array(reply.image), metre: { bpm: reply.bpm, beatsPerBar: reply.beatsPerBar } });
        } else {
          resolve({ error: reply.error.replace(/\/song\//g, '') });
        }
      };
      this.worker.onerror = () => {
        clearTimeout(timer);
        this.worker = null;
        resolve({ error: `${name}: the song toolchain did not load` });
      };
      this.worker.postMessage({ text: new TextEncoder().encode(text), name });
    });
  }
}

// The worker that brings new versions to the song time.
class Versions {
  static async create(wasm) {
    const versions = new Versions(new Worker(new URL('version_worker.mjs', import.meta.url), { type: 'module' }));
    await versions.ask({ type: 'init', wasm: wasm.slice().buffer }, 'ready');
    return versions;
  }

  constructor(worker) {
    this.worker = worker;
    this.waiting = null;
    worker.onmessage = (event) => {
      const waiting = this.waiting;
      this.waiting = null;
      if (waiting) waiting(event.data);
    };
  }

  ask(message) {
    return new Promise((resolve, reject) => {
      this.waiting = (reply) => (reply.type === 'error' ? reject(new Error(reply.message)) : resolve(reply));
      this.worker.postMessage(message);
    });
  }
}

// One song text being edited and played. player: the page's hooks
// ({ playback() -> the worklet playback or null, context() -> its audio context,
// mute() -> { mute, solo }, loop() -> { from, to } frames while looping or null,
// useImage(name, image, metre), and optionally margin() -> the frames ahead of the
// song's position a swap is first asked for, in place of the default,
// songEvents() -> whether the song's own events play (they do without it), and
// swapped(image, song) -> told each version that took over, with the worklet's
// number for it }).
export class Studio {
  constructor(player, wasm, name = 'song.toml') {
    this.player = player;
    this.wasm = wasm;
    this.name = name;
    this.compiler = new Compiler();
    this.versions = null;
    this.edit = 0;          // the newest edit's number
    this.image = null;      // the newest image that compiled
    this.listeners = { error: [], compiled: [], armed: [], swapped: [], stopped: [] };
  }

  on(kind, listener) { this.listeners[kind].push(listener); }

  // Ends the workers.
  close() {
    if (this.compiler.worker) this.compiler.worker.terminate();
    if (this.versions) this.versions.worker.terminate();
  }
  emit(kind, value) { for (const listener of this.listeners[kind]) listener(value); }

  // A new text: compiled, and when it compiles, swapped in where the song plays.
  // Resolves to { swappedAt } (the song frame the new version took over at), { error },
  // { compiled } (not playing: the next Play plays it) or { abandoned }.
  async apply(text) {
    const edit = ++this.edit;
    const result = await this.compiler.compile(text, this.name);
    if (edit !== this.edit) return { abandoned: true };
    if (result.error) {
      const place = errorPlace(result.error, this.name);
      this.emit(result.stopped ? 'stopped' : 'error', { error: result.error, place });
      return { error: result.error, place };
    }
    this.image = result.image;
    this.emit('compiled', { image: result.image });
    this.player.useImage(this.name, result.image, result.metre);
    const playback = this.player.playback();
    if (!playback) return { compiled: true };
    const swappedAt = await this.swapIn(edit, playback, result.image);
    if (swappedAt === null) return { abandoned: true };
    this.emit('swapped', { frame: swappedAt });
    return { swappedAt };
  }

  async swapIn(edit, playback, image) {
    if (!this.versions) this.versions = await Versions.create(this.wasm);
    const { mute, solo } = this.player.mute();
    // A loop goes on in the new version, as the program's player keeps it over a
    // reload: the new version gets the loop's start state too, and a swap that would
    // land past the loop's end is taken where the loop comes back.
    const loop = this.player.loop ? this.player.loop() : null;
    const running = () => this.player.context().state === 'running' && playback.playing;
    let margin = this.player.margin ? this.player.margin() : running() ? kSwapMarginFrames : 0;
    let at = (await playback.ask({ type: 'where' }, 'where')).frame;
    const songEvents = this.player.songEvents ? this.player.songEvents() : true;
    let prepared = await this.versions.ask({ type: 'prepare', id: edit, image, frame: at, mute, solo, loop,
                                             songEvents });
    // The checkpoints the version's silent render made on its way go to the jumps
    // worker, which would otherwise render the same frames again once it plays.
    const checkpoints = prepared.checkpoints || [];
    for (let attempt = 0; attempt < kSwapTries; ++attempt) {
      if (prepared.type === 'abandoned' || edit !== this.edit) return null;
      at = (await playback.ask({ type: 'where' }, 'where')).frame;
      let target = at + margin;
      const atLoopStart = Boolean(loop && target >= loop.to);
      if (atLoopStart) target = loop.from;
      if (target > prepared.frame || (atLoopStart && prepared.frame !== loop.from)) {
        prepared = await this.versions.ask({ type: 'advance', id: edit, frame: target });
        if (prepared.type === 'abandoned' || edit !== this.edit) return null;
      }
      if (attempt === 0 && playback.seed && checkpoints.length) {
        playback.seed({ type: 'seed', image, mute, solo, songEvents, checkpoints },
                      checkpoints.map((c) => c.bytes.buffer));
      }
      const outcome = playback.wait(['swapped', 'late']);
      const swapLoop = loop ? { from: loop.from, to: loop.to, state: prepared.loopState, atLoopStart } : null;
      await playback.ask({ type: 'swap', image, state: prepared.state, mute, solo, loop: swapLoop }, 'armed');
      this.emit('armed', {});
      const reply = await outcome;
      if (reply.type === 'swapped') {
        if (this.player.swapped) this.player.swapped(image, reply.song);
        return reply.frame;
      }
      margin = Math.max(margin * 2, kSwapMarginFrames);
    }
    throw new Error(`the new version could not be brought to the playing song time in ${kSwapTries} tries`);
  }
}
