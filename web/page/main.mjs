// main.mjs: the player page. It never renders: the engine runs in an audio
// worklet (page served over http(s)) or in a worker whose chunks are scheduled
// as audio buffers back to back (page opened from the file system, where a
// worklet cannot load). Both paths render the same slices of 256 frames from
// time 0 as `doziveda render`, at 44100 Hz.
//
// The page shows the song's title and author, the time and the song's length, a
// meter per channel (numbered 0 to 15, as song texts and the command line number
// them) and for the master (the program window's scale: -48..0 dBFS, falling 1.5
// of the scale per second, coloured by level), and the waveform. The length is
// known only once the song has been rendered to its end: a worker of its own
// renders it silently, and until it reports, the end shown (the last event plus
// a second) is marked provisional. A song image, a song text or a MIDI file
// (compiled in a worker) can be dropped on the page or picked; a file that cannot
// play gives one line in #message and leaves the song that was there loaded.
//
// A jump never renders on the audio thread: a worker prepares it (render_worker.mjs)
// and the worklet plays silence at the jump's frame until its state comes. On the
// served page that worker also makes checkpoints ahead from the time playback
// starts (each load, swapped-in version of the edited text and mute change starts
// them again: the worklet tells the worker), so a jump renders at most one spacing;
// an exported piece makes none ahead and renders only what its jumps need.
//
// A piece exported as one HTML file carries the module, the song, the worker and
// the worklet inline (elements #dz-wasm, #dz-song, #dz-worker, #dz-worklet:
// src/app/html_export.h); served, the page fetches doziveda_engine.wasm beside it.
// The module decodes compressed samples itself. A piece exported with the editor
// also carries its song text, the toolchain and the editor's modules (#dz-text,
// #dz-toolchain, #dz-compiler, #dz-module-NAME): from a file, an edit takes over at
// the next chunk the buffer path asks for (file_page.mjs).

const kSampleRate = 44100;
const kSliceFrames = 256;
const kChunkSlices = 16;                // buffer path: frames per chunk = 4096
const kAheadSeconds = 0.5;              // buffer path: audio scheduled ahead
const kMeterRangeDb = 48;
const kMeterFallPerSecond = 1.5;
const kMeterChannels = 16;              // then the master's left and right

const $ = (id) => document.getElementById(id);

// ---- What the page was given -------------------------------------------------

function base64Bytes(text) {
  const binary = atob(text.trim());
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const inlinePiece = $('dz-song');

// A module of the page: served, the file beside main.mjs; in an exported piece that
// carries it (#dz-module-NAME), a blob module made from that element, whose imports
// of the page's other modules name their blob modules in turn.
const moduleUrls = new Map();
function moduleUrl(name) {
  const inline = document.getElementById(`dz-module-${name}`);
  if (!inline) return new URL(name, import.meta.url).href;
  if (!moduleUrls.has(name)) {
    const text = inline.textContent.replace(/(from |import\()'\.\/([\w.]+\.mjs)'/g,
                                            (all, keyword, used) => `${keyword}'${moduleUrl(used)}'`);
    moduleUrls.set(name, URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
  }
  return moduleUrls.get(name);
}
const importModule = (name) => import(moduleUrl(name));

async function fetchBytes(name) {
  const response = await fetch(new URL(name, import.meta.url));
  if (!response.ok) throw new Error(`cannot load ${name} (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

let wasmBytes = null;
async function engineBytes() {
  if (!wasmBytes) wasmBytes = inlinePiece ? base64Bytes($('dz-wasm').textContent) : await fetchBytes('doziveda_engine.wasm');
  return wasmBytes;
}

// The song that plays: image null is the module's built-in song.
function defaultSong() {
  if (inlinePiece) {
    // An exported piece carries its full name ("TITLE by AUTHOR") as given to it.
    // One that carries its text plays that text's image: the editor's edits are
    // versions of it.
    return { name: inlinePiece.dataset.title || 'Piece', titled: Boolean(inlinePiece.dataset.title),
             image: base64Bytes(inlinePiece.textContent), samples: null, metre: null, edited: Boolean($('dz-text')) };
  }
  return { name: 'built-in song', titled: false, image: null, samples: null, metre: null };
}

function useWorklet() {
  const forced = new URLSearchParams(location.search).get('path');
  if (forced) return forced === 'worklet';
  return location.protocol.startsWith('http') && typeof AudioWorkletNode !== 'undefined';
}

// Requests to the worklet or the worker, each answered by a message of a named type;
// an error message rejects every request still waiting.
class Replies {
  constructor(post) {
    this.post = post;          // (message, transfer) -> posts it
    this.waiting = new Map();  // reply type -> { resolve, reject }
  }

  ask(message, replyType, transfer = []) {
    const reply = this.wait([replyType]);
    this.post(message, transfer);
    return reply;
  }

  // The first message of one of the types, without asking for it.
  wait(replyTypes) {
    return new Promise((resolve, reject) => {
      const settle = {
        resolve: (message) => { for (const type of replyTypes) this.waiting.delete(type); resolve(message); },
        reject,
      };
      for (const type of replyTypes) this.waiting.set(type, settle);
    });
  }

  // Settles what message answers, if anything.
  settle(message) {
    if (message.type === 'error') {
      for (const [, settle] of this.waiting) settle.reject(new Error(message.message));
      this.waiting.clear();
      return;
    }
    const settle = this.waiting.get(message.type);
    if (settle) {
      this.waiting.delete(message.type);
      settle.resolve(message);
    }
  }
}

// ---- Playback through the audio worklet -------------------------------------

class WorkletPlayback {
  static async create(context, wasm, onStatus) {
    const inline = $('dz-worklet');
    await context.audioWorklet.addModule(
      inline ? URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' }))
             : new URL('worklet.mjs', import.meta.url));
    const node = new AudioWorkletNode(context, 'doziveda-player',
                                      { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
    const playback = new WorkletPlayback(node, makeWorker(), onStatus);
    await playback.ask({ type: 'init', wasm: wasm.slice().buffer }, 'ready');
    await playback.jumper.ask({ type: 'init', wasm: wasm.slice().buffer }, 'ready');
    // The worker and the worklet talk directly: a jump's state goes straight to
    // the audio thread.
    const channel = new MessageChannel();
    playback.worker.postMessage({ type: 'jumps', port: channel.port2, ahead: !inlinePiece }, [channel.port2]);
    node.port.postMessage({ type: 'jumps', port: channel.port1 }, [channel.port1]);
    return playback;
  }

  constructor(node, worker, onStatus) {
    this.node = node;
    this.worker = worker;  // prepares jumps, and makes checkpoints ahead
    this.onStatus = onStatus;
    this.replies = new Replies((message, transfer) => node.port.postMessage(message, transfer));
    this.jumper = new Replies((message, transfer) => worker.postMessage(message, transfer));
    this.playing = false;
    this.ahead = null;     // the worker's last report of its checkpoints
    this.jump = 0;         // the jump that waits (0: none)
    this.jumpTarget = 0;
    this.onLanded = [];
    this.lengths = new Map();  // song number -> length in frames, as the worker found it
    this.swappedSong = 0;      // the worklet's number of the version last swapped in
    node.port.onmessage = (event) => this.receive(event.data);
    worker.onmessage = (event) => this.fromWorker(event.data);
  }

  receive(message) {
    for (const listen of WorkletPlayback.listeners) listen(this, message);
    if (message.type === 'status') this.onStatus(message.frame, message.peaks);
    if (message.type === 'ended') { this.playing = false; this.onStatus(null, null, true); }
    if (message.type === 'position') { this.jump = message.jump; this.jumpTarget = message.frame; }
    if (message.type === 'position' || message.type === 'landed') {
      if (message.type === 'landed') this.jump = 0;
      if (this.jump === 0) { for (const resolve of this.onLanded.splice(0)) resolve(); }
      showJump(this.jump === 0 ? null : { frame: message.frame, reached: this.ahead ? this.ahead.reached : 0 });
    }
    this.replies.settle(message);
  }

  fromWorker(message) {
    // The worklet numbers the songs it plays; a report on an older one is stale.
    if (message.type === 'ahead' && (!this.ahead || message.song >= this.ahead.song)) {
      this.ahead = message;
      if (this === state.playback) state.ahead = message;
    }
    if (message.type === 'waiting' && message.jump === this.jump) {
      showJump({ frame: message.frame, reached: message.reached });
    }
    if (message.type === 'error') say(`error: ${message.message}`, true);
    if (message.type === 'length') {
      this.lengths.set(message.song, message.frames);
      lengthFromJumps(this);
    }
    this.jumper.settle(message);
  }

  // Resolves once no jump waits (its state restored in the worklet).
  landed() {
    return this.jump === 0 ? Promise.resolve() : new Promise((resolve) => this.onLanded.push(resolve));
  }

  // The longest process() call and restore since the last reset, in ms.
  async timing(reset = false) {
    return this.ask({ type: 'timing', reset }, 'timing');
  }

  // Checkpoints of a version about to be swapped in, for the jumps worker (see
  // render_worker.mjs).
  seed(message, transfer) { this.worker.postMessage(message, transfer); }
  ask(message, replyType, transfer = []) { return this.replies.ask(message, replyType, transfer); }
  wait(replyTypes) { return this.replies.wait(replyTypes); }

  get output() { return this.node; }
  // Loads a song; one that does not load changes nothing (the previous song plays on).
  async load(song) {
    const reply = await this.ask({ type: 'load', image: song.image, samples: song.samples }, 'loaded');
    if (reply.info.ok) this.playing = false;
    return reply.info;
  }
  async play() { this.playing = true; await this.ask({ type: 'play' }, 'playing'); }
  pause() { this.playing = false; this.node.port.postMessage({ type: 'pause' }); }
  async stop() { this.playing = false; return (await this.ask({ type: 'stop' }, 'position')).frame; }
  async seek(frame) { return (await this.ask({ type: 'seek', frame }, 'position')).frame; }
  // Mute and solo (bit n: channel n, 0..15); the worker's checkpoints are made again
  // under the new mask.
  setMute(mute, solo) { this.node.port.postMessage({ type: 'mute', mute, solo }); }
  tick() {}
  close() { this.node.disconnect(); this.worker.terminate(); }
}

// Functions (playback, message) that hear every message of every worklet playback
// (the live keyboard: the events it played, jumps, swaps).
WorkletPlayback.listeners = new Set();

// ---- Playback by buffers scheduled back to back ------------------------------

function makeWorker() {
  const inline = $('dz-worker');
  if (inline) {
    return new Worker(URL.createObjectURL(new Blob([inline.textContent], { type: 'text/javascript' })));
  }
  return new Worker(new URL('render_worker.mjs', import.meta.url), { type: 'module' });
}

class BufferPlayback {
  static async create(context, wasm, onStatus) {
    const playback = new BufferPlayback(context, makeWorker(), onStatus);
    await playback.ask({ type: 'init', wasm: wasm.slice().buffer }, 'ready');
    return playback;
  }

  constructor(context, worker, onStatus) {
    this.context = context;
    this.worker = worker;
    this.onStatus = onStatus;
    this.gain = context.createGain();  // the one output node the sources feed
    this.replies = new Replies((message, transfer) => worker.postMessage(message, transfer));
    this.playing = false;
    this.generation = 0;     // chunks asked for before a seek or stop are dropped
    this.requested = 0;      // chunks asked for and not yet arrived
    this.position = 0;       // song frame where the next chunk starts
    this.startFrame = 0;     // song frame heard at startTime
    this.startTime = 0;
    this.nextTime = 0;       // context time where the next chunk starts
    this.sources = [];
    this.statuses = [];      // { time, frame, peaks } waiting to be shown
    this.ended = false;
    this.until = Infinity;   // offline: frames to schedule in all
    this.askedTo = 0;        // song frame where the next chunk asked of the worker starts
    this.handover = null;    // { worker, frame, resolve }: a new version's worker, waiting to take over
    worker.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.type === 'chunk') { this.chunk(message); return; }
    this.replies.settle(message);
  }

  ask(message, replyType) { return this.replies.ask(message, replyType); }

  get output() { return this.gain; }

  // Loads a song; one that does not load changes nothing (the previous song plays on).
  async load(song) {
    const reply = await this.ask({ type: 'load', image: song.image, samples: song.samples }, 'loaded');
    if (!reply.info.ok) return reply.info;
    // Chunks asked for while it loaded were rendered from the new song: start it
    // over at frame 0.
    this.halt();
    this.position = (await this.ask({ type: 'seek', frame: 0 }, 'position')).frame;
    this.askedTo = this.position;
    this.ended = false;
    return reply.info;
  }

  // Asks for chunks until kAheadSeconds of audio are scheduled (or, offline, all).
  pump() {
    if (!this.playing || this.ended) return;
    const scheduledFrames = (this.nextTime - this.context.currentTime) * kSampleRate;
    const wanted = this.until === Infinity ? kAheadSeconds * kSampleRate : this.until;
    let coming = scheduledFrames + this.requested * kChunkSlices * kSliceFrames;
    while (coming < wanted) {
      if (this.handover && this.askedTo >= this.handover.frame) {
        // Everything before the new version's frame has been asked of this worker:
        // the new one takes over once it has all come.
        if (this.position < this.handover.frame) break;
        this.takeOver();
      }
      this.worker.postMessage({ type: 'render', slices: kChunkSlices, generation: this.generation });
      this.requested += 1;
      this.askedTo += kChunkSlices * kSliceFrames;
      coming += kChunkSlices * kSliceFrames;
    }
  }

  // Hands playback over to worker, a render worker whose song (a new version of
  // the edited text) stands at frame: the chunks before frame come from the
  // worker playing now, those from frame on from the new one. Playing, frame must
  // be a chunk start not yet asked for; paused or at the end, the frame where the
  // next chunk would start. Resolves to frame once the new worker has taken over,
  // or null when frame was already asked for or a seek, pause or stop came first.
  handOver(worker, frame) {
    if (!this.playing || this.ended) {
      // Not while a seek waits for the worker's answer: its worker is the one to answer.
      if (frame !== this.askedTo || this.replies.waiting.size > 0) return Promise.resolve(null);
      this.handover = { worker, frame, resolve: () => {} };
      this.takeOver();
      return Promise.resolve(frame);
    }
    const chunkFrames = kChunkSlices * kSliceFrames;
    if (frame < this.askedTo || (frame - this.askedTo) % chunkFrames !== 0) return Promise.resolve(null);
    return new Promise((resolve) => {
      this.handover = { worker, frame, resolve };
      this.pump();
    });
  }

  takeOver() {
    const { worker, frame, resolve } = this.handover;
    this.handover = null;
    this.worker.terminate();
    this.worker = worker;
    this.replies = new Replies((message, transfer) => worker.postMessage(message, transfer));
    worker.onmessage = (event) => this.receive(event.data);
    this.requested = 0;
    this.position = frame;
    this.askedTo = frame;
    this.ended = false;
    resolve(frame);
  }

  // A waiting handover is called off (its worker stays with whoever made it).
  cancelHandover() {
    if (!this.handover) return;
    const { resolve } = this.handover;
    this.handover = null;
    resolve(null);
  }

  chunk(message) {
    this.requested = Math.max(0, this.requested - 1);
    if (!this.playing || message.frame !== this.position) return;  // from before a seek or stop
    for (const listen of BufferPlayback.listeners) listen(this, message);
    const frames = message.left.length;
    this.position += frames;
    const buffer = this.context.createBuffer(2, frames, kSampleRate);
    buffer.copyToChannel(message.left, 0);
    buffer.copyToChannel(message.right, 1);
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain);
    // A chunk that comes late starts a little later rather than overlapping.
    const at = Math.max(this.nextTime, this.context.currentTime);
    if (at > this.nextTime) {
      this.startTime = at;
      this.startFrame = message.frame;
    }
    source.start(at);
    this.nextTime = at + frames / kSampleRate;
    this.sources.push(source);
    source.onended = () => { this.sources = this.sources.filter((s) => s !== source); };
    this.statuses.push({ time: at + frames / kSampleRate, frame: message.frame + frames, peaks: message.peaks,
                         last: message.kept < frames });
    if (message.kept < frames) this.ended = true;
    this.pump();
  }

  // Shows what is being heard now; called from the page's animation frame.
  tick() {
    const now = this.context.currentTime;
    while (this.statuses.length && this.statuses[0].time <= now) {
      const status = this.statuses.shift();
      this.onStatus(status.frame, status.peaks);
      if (status.last) { this.playing = false; this.onStatus(null, null, true); }
    }
    this.pump();
  }

  play() {
    if (this.playing || this.ended) return;
    this.playing = true;
    this.nextTime = this.context.currentTime + 0.05;
    this.startTime = this.nextTime;
    this.startFrame = this.position;
    this.pump();
  }

  halt() {
    this.cancelHandover();
    this.playing = false;
    this.generation += 1;
    for (const source of this.sources) source.stop();
    this.sources = [];
    this.statuses = [];
  }

  // The song frame being heard, on the slice grid.
  heardFrame() {
    const heard = this.startFrame + Math.max(0, this.context.currentTime - this.startTime) * kSampleRate;
    return Math.min(this.position, heard - heard % kSliceFrames);
  }

  async pause() {
    if (!this.playing) return;
    const frame = this.heardFrame();
    this.halt();
    await this.seek(frame);
  }

  async stop() { this.halt(); return this.seek(0); }

  async seek(frame) {
    const wasPlaying = this.playing;
    this.halt();
    const reply = await this.ask({ type: 'seek', frame }, 'position');
    this.position = reply.frame;
    this.askedTo = reply.frame;
    this.ended = false;
    if (wasPlaying) this.play();
    return reply.frame;
  }

  close() { this.halt(); this.worker.terminate(); this.gain.disconnect(); }
}

// Functions (playback, message) that hear every chunk a buffer playback schedules
// (tests keep what was scheduled).
BufferPlayback.listeners = new Set();

// ---- Meters, time and waveform -----------------------------------------------

function meterPosition(peak) {
  if (!(peak > 0)) return 0;
  const db = 20 * Math.log10(peak);
  return Math.min(1, Math.max(0, (db + kMeterRangeDb) / kMeterRangeDb));
}

// A position on the meter scale (0..1) in dBFS.
function meterDb(position) {
  return position * kMeterRangeDb - kMeterRangeDb;
}

// Each meter is role="meter" with its level in dBFS for screen readers; its bar
// spans the whole height with the colours of the scale and is clipped to the level.
const meters = [];  // { element, bar, shown (0..1), db and silent (as told to screen readers) }
function buildMeters() {
  const box = $('meters');
  const labels = $('labels');
  const names = [];
  for (let c = 0; c < kMeterChannels; ++c) names.push({ name: String(c), label: `Channel ${c}` });
  names.push({ name: '' }, { name: 'L', label: 'Master left' }, { name: 'R', label: 'Master right' });
  for (const { name, label } of names) {
    const text = document.createElement('span');
    text.textContent = name;
    text.setAttribute('aria-hidden', 'true');
    labels.append(text);
    if (name === '') { box.append(document.createElement('span')); continue; }
    const element = document.createElement('div');
    element.className = 'meter';
    element.dataset.meter = name;
    element.dataset.peak = '0';
    element.setAttribute('role', 'meter');
    element.setAttribute('aria-label', label);
    element.setAttribute('aria-valuemin', String(-kMeterRangeDb));
    element.setAttribute('aria-valuemax', '0');
    const bar = document.createElement('div');
    element.append(bar);
    box.append(element);
    const meter = { element, bar, shown: 0, db: null, silent: null };
    showLevel(meter);
    meters.push(meter);
  }
}

let lastMeterTime = performance.now();
let metersHeld = false;  // tests: the levels stay as set, without falling
function showPeaks(peaks) {
  for (let k = 0; k < meters.length; ++k) {
    const meter = meters[k];
    meter.element.dataset.peak = String(peaks[k]);
    meter.shown = Math.max(meter.shown, meterPosition(peaks[k]));
  }
}

// Sets the meters to peaks and holds them there (null: they fall again).
function holdMeters(peaks) {
  metersHeld = peaks !== null;
  if (peaks) meters.forEach((meter, k) => { meter.shown = meterPosition(peaks[k]); });
  drawMeters();
}

function showLevel(meter) {
  meter.bar.style.clipPath = `inset(${((1 - meter.shown) * 100).toFixed(2)}% 0 0 0)`;
  // Screen readers get whole decibels, updated only when they change.
  const db = meter.shown > 0 ? Math.round(meterDb(meter.shown)) : -kMeterRangeDb;
  const silent = meter.shown === 0;
  if (meter.db === db && meter.silent === silent) return;
  meter.db = db;
  meter.silent = silent;
  meter.element.setAttribute('aria-valuenow', String(db));
  meter.element.setAttribute('aria-valuetext', silent ? 'silent' : `${db} dBFS`);
}

function drawMeters() {
  const now = performance.now();
  const fall = metersHeld ? 0 : (now - lastMeterTime) / 1000 * kMeterFallPerSecond;
  lastMeterTime = now;
  for (const meter of meters) {
    meter.shown = Math.max(0, meter.shown - fall);
    showLevel(meter);
  }
}

// m:ss.t, cut (not rounded) to the tenth, so that 59.97 s shows as 0:59.9.
function formatTime(seconds) {
  const tenths = Math.floor(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  const rest = tenths % 600;
  return `${minutes}:${String(Math.floor(rest / 10)).padStart(2, '0')}.${rest % 10}`;
}

let analyser = null;
let scopeData = null;
function drawScope() {
  const canvas = $('scope');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (!analyser) return;
  analyser.getFloatTimeDomainData(scopeData);
  g.strokeStyle = '#4fc08d';
  g.lineWidth = 2;
  g.beginPath();
  for (let i = 0; i < scopeData.length; ++i) {
    const x = (i / (scopeData.length - 1)) * canvas.width;
    const y = (0.5 - scopeData[i] * 0.5) * canvas.height;
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
}

// ---- The player ----------------------------------------------------------------

const state = {
  song: null,          // { name, titled, image, samples, metre: { bpm, beatsPerBar } or null }
  context: null,
  playback: null,
  loaded: false,       // the song is loaded into the playback
  atEnd: false,        // it played to its end: the next Play starts it again
  frame: 0,            // song frame last heard
  lengthFrames: 0,     // the song's length; an estimate until lengthKnown
  lengthKnown: false,
  seeking: false,      // the user drags the position slider
  busy: Promise.resolve(),
  ahead: null,         // served page: the jumps worker's last report of its checkpoints
};

function say(text, isError = false) {
  const message = $('message');
  message.textContent = text;
  message.className = isError ? 'error' : '';
}

// An error belongs to the action that failed: the next one that works clears it.
function clearError() {
  if ($('message').className === 'error') say('');
}

function showSong(info) {
  const given = state.song.titled;
  const title = (!given && info && info.title) || state.song.name;
  $('title').textContent = title;
  $('author').textContent = (!given && info && info.author) || '';
  // An exported piece's page is titled with the name it was given.
  document.title = given ? title : `${title} - Doziveda`;
}

// While a jump waits for its state, what has been rendered towards it (null: none
// waits). The time shows the jump's frame meanwhile.
function showJump(waiting) {
  const time = $('time');
  if (!waiting) {
    delete time.dataset.preparing;
    time.removeAttribute('title');
    time.classList.remove('preparing');
    return;
  }
  const share = Math.min(1, waiting.reached / Math.max(1, waiting.frame));
  time.dataset.preparing = String(waiting.reached);
  time.title = `preparing the jump: ${Math.round(share * 100)}% rendered`;
  time.classList.add('preparing');
}

function setPlaying(playing) {
  $('play').textContent = playing ? 'Pause' : 'Play';
}

// The slider's text for screen readers: where playback is, of how long.
function describePosition() {
  const length = formatTime(state.lengthFrames / kSampleRate);
  $('seek').setAttribute('aria-valuetext', `${formatTime(state.frame / kSampleRate)} of ` +
                         (state.lengthKnown ? length : `${length}, provisional: the length is being measured`));
}

function setFrame(frame) {
  state.frame = frame;
  $('time').textContent = formatTime(frame / kSampleRate);
  if (!state.seeking) $('seek').value = String(frame / kSampleRate);
  describePosition();
}

// The slider ends at the song's length; until it has been measured, at the
// last event plus a second, marked provisional.
function setLength(frames, known) {
  state.lengthFrames = frames;
  state.lengthKnown = known;
  const slider = $('seek');
  slider.max = String(frames / kSampleRate);
  slider.dataset.provisional = String(!known);
  slider.value = String(state.frame / kSampleRate);
  const length = $('length');
  length.textContent = `/ ${known ? '' : '~'}${formatTime(frames / kSampleRate)}`;
  length.classList.toggle('provisional', !known);
  length.title = known ? 'the song\'s length' : 'provisional: the song\'s length is being measured';
  describePosition();
}

function provisionalLength(info) {
  return info.eventFrames + kSampleRate;
}

// Measures the length of song in a worker of its own, which renders it silently
// to its end; its title and author come first. A newer song stops it. With
// lengthToo false the worker only reads the title and author: the length of a
// version swapped in where the worklet plays comes from the jumps worker, whose
// checkpoints pass the song's end anyway (one silent render, not two).
let measurer = null;
function measureLength(song, lengthToo = true) {
  if (measurer) measurer.terminate();
  const worker = makeWorker();
  measurer = worker;
  const current = () => measurer === worker && state.song === song;
  worker.onmessage = (event) => {
    const message = event.data;
    if (!current()) return;
    if (message.type === 'ready') {
      worker.postMessage({ type: 'measure', image: song.image, samples: song.samples, length: lengthToo });
    } else if (message.type === 'loaded' && message.info.ok) {
      showSong(message.info);
      if (!state.lengthKnown) setLength(provisionalLength(message.info), false);
      if (!lengthToo) { worker.terminate(); measurer = null; }
    } else if (message.type === 'length') {
      setLength(message.frames, true);
      worker.terminate();
      measurer = null;
    }
  };
  // Without a measure the end stays provisional; playing does not depend on it.
  engineBytes().then((wasm) => { if (current()) worker.postMessage({ type: 'init', wasm: wasm.slice().buffer }); },
                     () => {});
}

// The length of the version being edited, once it has been swapped in (its number
// in the worklet known) and the jumps worker has found its end.
function lengthFromJumps(playback) {
  const song = state.song;
  if (playback !== state.playback || !song || !song.lengthSong || state.lengthKnown) return;
  if (playback.lengths.has(song.lengthSong)) setLength(playback.lengths.get(song.lengthSong), true);
}

function onStatus(frame, peaks, ended) {
  if (ended) {
    setPlaying(false);
    state.atEnd = true;
    return;
  }
  setFrame(frame);
  showPeaks(peaks);
}

// One thing at a time: clicks that come while a load or seek runs wait for it.
// A failure leaves the player as it was, playing or not.
function serial(action) {
  state.busy = state.busy.then(action).catch((e) => {
    say(`error: ${e.message || e}`, true);
    setPlaying(Boolean(state.playback && state.playback.playing));
  });
  return state.busy;
}

async function ensurePlayback() {
  if (state.playback) return state.playback;
  const context = new AudioContext({ sampleRate: kSampleRate, latencyHint: 'playback' });
  const wasm = await engineBytes();
  const create = useWorklet() ? WorkletPlayback.create : BufferPlayback.create;
  const playback = await create.call(null, context, wasm, onStatus);
  analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  scopeData = new Float32Array(analyser.fftSize);
  playback.output.connect(analyser);
  analyser.connect(context.destination);
  state.context = context;
  state.playback = playback;
  return playback;
}

// Called with the info of each song loaded into the playback (the controls set
// their mask on it).
const loadListeners = [];
// Called with the playback before a seek or Stop moves it (the controls end the
// loop, as the program's player ends it at a jump).
const jumpListeners = [];

async function beforeJump(playback) {
  for (const listener of jumpListeners) await listener(playback);
}

// What the page shows of a song just loaded into the playback.
function showLoaded(info) {
  for (const listener of loadListeners) listener(info);
  state.loaded = true;
  state.atEnd = false;
  showSong(info);
  if (!state.lengthKnown) setLength(provisionalLength(info), false);
  setFrame(0);
  say(info.warnings.length ? `warning: ${info.warnings[0]}` : '');
}

// Loads the current song (the first Play, or a seek before it).
async function loadSong(playback) {
  const info = await playback.load(state.song);
  if (!info.ok) throw new Error(`${state.song.name}: ${info.error}`);
  showLoaded(info);
}

// Makes song, loaded into the playback as info, the current song.
function useSong(song, info) {
  state.song = song;
  state.lengthKnown = false;
  showLoaded(info);
  measureLength(song);
}

function togglePlay() {
  return serial(async () => {
    const playback = await ensurePlayback();
    await state.context.resume();
    if (playback.playing) {
      await playback.pause();
      setPlaying(false);
      return;
    }
    if (!state.loaded) await loadSong(playback);
    else if (state.atEnd) setFrame(await playback.seek(0));
    state.atEnd = false;
    await playback.play();
    setPlaying(true);
    clearError();
  });
}

function stop() {
  return serial(async () => {
    if (!state.playback) return;
    await beforeJump(state.playback);
    await state.playback.stop();
    setPlaying(false);
    setFrame(0);
    state.atEnd = false;
    clearError();
  });
}

// The playback with the current song loaded.
async function ready() {
  const playback = await ensurePlayback();
  if (!state.loaded) await loadSong(playback);
  return playback;
}

async function moveTo(frame) {
  const playback = await ready();
  await beforeJump(playback);
  setFrame(await playback.seek(frame));
  state.atEnd = false;
  clearError();
}

function seekTo(seconds) {
  return serial(() => moveTo(Math.round(seconds * kSampleRate)));
}

// One bar in frames (not rounded): the song's bars when its text gives a tempo
// (bpm), else a second.
function barFrames() {
  const metre = state.song.metre;
  return metre && metre.bpm > 0 ? metre.beatsPerBar * 60 / metre.bpm * kSampleRate : kSampleRate;
}

// The bar that holds frame. A jump to bar k lands on the slice grid at or before
// the bar's first frame, and still counts as bar k.
function barOf(frame, bar) {
  const landing = (k) => {
    const start = Math.round(k * bar);
    return start - (start % kSliceFrames);
  };
  const index = Math.floor(frame / bar);
  return landing(index + 1) <= frame ? index + 1 : index;
}

// The slider's arrow keys: a bar back or on, as the program's player moves (to
// the start of the bar before or after the one playing), never past the end.
function seekBars(step) {
  return serial(async () => {
    const bar = barFrames();
    const target = Math.max(0, barOf(state.frame, bar) + step);
    const frame = Math.round(target * bar);
    if (frame < state.lengthFrames) await moveTo(frame);
  });
}

// ---- Files -----------------------------------------------------------------------

// Why a file cannot play, from its first bytes and its name; null when it may.
function refusal(name, bytes) {
  if (bytes.length === 0) return `${name} is empty`;
  if (needsToolchain(name, bytes) && inlinePiece) {
    return `${name} is a song text or MIDI file: those play in the served player (doziveda serve), ` +
           'not in an exported piece';
  }
  return null;
}

function isSongText(name) {
  return /\.toml$/i.test(name);
}

// A Standard MIDI File, known by its header as the program knows it.
function isMidiFile(bytes) {
  return String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd';
}

// Song texts and MIDI files are compiled into an image first, by the toolchain.
function needsToolchain(name, bytes) {
  return isSongText(name) || isMidiFile(bytes);
}

// Compiles a song text or MIDI file into a song image in a worker with the
// toolchain module; resolves to { image, metre }. Files a text names are beside
// it on the user's disk, where a page cannot reach; such a text fails, saying
// which file it needs.
let compiler = null;
function compileText(bytes, name) {
  if (!compiler) compiler = new Worker(new URL('compile_worker.mjs', import.meta.url), { type: 'module' });
  return new Promise((resolve, reject) => {
    compiler.onmessage = (event) => {
      const reply = event.data;
      if (reply.ok) { resolve({ image: reply.image, metre: { bpm: reply.bpm, beatsPerBar: reply.beatsPerBar } }); return; }
      // The text is compiled as /song/NAME inside the module.
      let error = reply.error.replace(/\/song\//g, '');
      if (/cannot open|No such file/.test(error)) {
        error += ' (a page cannot read the files a song text names: compile it with doziveda compile and drop the image)';
      }
      reject(new Error(error));
    };
    compiler.onerror = () => reject(new Error(`${name}: the song toolchain did not load`));
    compiler.postMessage({ text: bytes, name });
  });
}

// Plays a dropped or picked file. Until it has loaded, the song that was there
// stays loaded (and playing, if it was); a file that fails leaves it so, and the
// error names the file.
function openFile(file) {
  return serial(async () => {
    if (file.size > 64 << 20) throw new Error(`${file.name} is too large for a song image`);
    const bytes = new Uint8Array(await file.arrayBuffer());
    const refused = refusal(file.name, bytes);
    if (refused) throw new Error(refused);
    const song = { name: file.name, titled: false, image: bytes, samples: null, metre: null };
    if (needsToolchain(file.name, bytes)) Object.assign(song, await compileText(bytes, file.name));
    const playback = await ensurePlayback();
    await state.context.resume();
    const info = await playback.load(song);
    if (!info.ok) throw new Error(`${file.name}: ${info.error}`);
    useSong(song, info);
    await playback.play();
    setPlaying(true);
  });
}

// ---- Offline rendering, for tests: the page's own playback path into an
// OfflineAudioContext; returns the 16-bit samples, interleaved, as base64.

function pcmBase64(rendered) {
  const frames = rendered.length;
  const left = rendered.getChannelData(0);
  const right = rendered.getChannelData(1);
  const pcm = new Int16Array(frames * 2);
  for (let i = 0; i < frames; ++i) {
    pcm[2 * i] = Math.round(left[i] * 32768);
    pcm[2 * i + 1] = Math.round(right[i] * 32768);
  }
  const bytes = new Uint8Array(pcm.buffer);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// mute: { mute, solo } set right after the load (the worklet only).
async function renderOffline(seconds, seekSeconds = 0, mute = null) {
  const frames = Math.round(seconds * kSampleRate);
  const context = new OfflineAudioContext(2, frames, kSampleRate);
  const create = useWorklet() ? WorkletPlayback.create : BufferPlayback.create;
  let lastStatus = null;
  const playback = await create.call(null, context, await engineBytes(), (frame, peaks, ended) => {
    if (ended) return;
    lastStatus = { frame, peaks };
    setFrame(frame);
    showPeaks(peaks);
  });
  playback.output.connect(context.destination);
  const info = await playback.load(state.song);
  if (!info.ok) throw new Error(info.error);
  if (mute) playback.setMute(mute.mute, mute.solo);
  const start = seekSeconds > 0 ? await playback.seek(Math.round(seekSeconds * kSampleRate)) : 0;
  if (playback instanceof WorkletPlayback) await playback.landed();
  if (playback instanceof BufferPlayback) {
    playback.until = frames;
    playback.nextTime = 0;
    playback.startTime = 0;
    playback.startFrame = start;
    playback.playing = true;
    playback.pump();
    while (playback.position - start < frames && !playback.ended) await new Promise((r) => setTimeout(r, 5));
  } else {
    await playback.play();
  }
  const rendered = await context.startRendering();
  if (playback instanceof BufferPlayback) {
    while (playback.statuses.length) {
      const status = playback.statuses.shift();
      if (status.frame - start > frames) break;
      lastStatus = status;
      showPeaks(status.peaks);
    }
  } else {
    // The last status may still be on its way from the audio thread.
    const want = start + frames - frames % (kChunkSlices * kSliceFrames);
    for (let i = 0; i < 200 && !(lastStatus && lastStatus.frame >= want); ++i) await new Promise((r) => setTimeout(r, 10));
  }
  playback.close();
  return { start, pcm: pcmBase64(rendered), statusFrame: lastStatus ? lastStatus.frame : -1,
           path: playback instanceof BufferPlayback ? 'buffers' : 'worklet' };
}

// The engine's info on a song image ({ ok, title, author, ... }), from a worker of
// its own.
async function songInfo(image) {
  const worker = makeWorker();
  const replies = new Replies((message, transfer) => worker.postMessage(message, transfer));
  worker.onmessage = (event) => replies.settle(event.data);
  try {
    await replies.ask({ type: 'init', wasm: (await engineBytes()).slice().buffer }, 'ready');
    const { info } = await replies.ask({ type: 'load', image, samples: null }, 'loaded');
    if (!info.ok) throw new Error(info.error);
    return info;
  } finally {
    worker.terminate();
  }
}

// ---- Edits on the buffer path ------------------------------------------------

// A new version of the edited text, compiled into image, takes over from the next
// chunk the buffer path asks for (file_page.mjs). Resolves to { swappedAt } (the
// song frame), { abandoned } (a newer edit came) or null when it plays on a
// worklet or nothing is loaded (the next Play plays it from the start).
async function swapOnBuffers(image) {
  const playback = state.playback;
  if (!(playback instanceof BufferPlayback) || !state.loaded) {
    if (!(playback instanceof WorkletPlayback)) state.loaded = false;
    return null;
  }
  const { swapOnBuffers: swap } = await importModule('file_page.mjs');
  try {
    return await swap(playback, image, makeWorker, await engineBytes());
  } catch (e) {
    state.loaded = false;  // the next Play plays the new version from the start
    throw e;
  }
}

// ---- Wiring ----------------------------------------------------------------------

// The served page's composing controls (mute, solo, loop, presets, opening files,
// downloads), modules beside it like the editor.
async function startComposing() {
  const hooks = {
    state, say, clearError, ready, setFrame, barFrames, serial, engineBytes, WorkletPlayback, pcmBase64, openFile,
    isWorklet: (playback) => playback instanceof WorkletPlayback,
    onLoaded: (listener) => loadListeners.push(listener),
    onJump: (listener) => jumpListeners.push(listener),
    editor: window.doziveda.editor || null,
  };
  try {
    const { startControls } = await import('./controls.mjs');
    window.doziveda.controls = startControls(hooks);
    const { startDownloads } = await import('./downloads.mjs');
    window.doziveda.downloads = startDownloads({
      state, say, engineBytes, songInfo, editor: hooks.editor,
      songName: () => (state.song.edited && hooks.editor ? hooks.editor.keeper.name()
                                                         : state.song.name.replace(/\.[^.]*$/, '')),
    });
    for (const id of ['channel-toggles', 'mix-hint', 'loop-bar', 'download-bar']) $(id).hidden = false;
    if (hooks.editor) {
      const { startPresets } = await import('./presets.mjs');
      const { editor, studio } = hooks.editor;
      window.doziveda.presets = startPresets({ editor, compiler: studio.compiler, say });
      $('preset-bar').hidden = false;
    }
  } catch (e) {
    say(`error: the controls did not load: ${e.message || e}`, true);
  }
}

function frameLoop() {
  if (state.playback) state.playback.tick();
  drawMeters();
  drawScope();
  requestAnimationFrame(frameLoop);
}

async function start() {
  buildMeters();
  state.song = defaultSong();
  // A piece's given name at once; the song's own title and its length come from
  // the worker that measures it.
  if (state.song.titled) showSong(null);
  measureLength(state.song);
  $('play').addEventListener('click', togglePlay);
  $('stop').addEventListener('click', stop);
  const slider = $('seek');
  slider.addEventListener('input', () => { state.seeking = true; });
  slider.addEventListener('change', () => { state.seeking = false; seekTo(Number(slider.value)); });
  slider.addEventListener('keydown', (event) => {
    const step = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1 }[event.key];
    if (!step) return;
    event.preventDefault();
    seekBars(step);
  });
  $('pick').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', () => {
    const file = $('file');
    if (file.files.length) openFile(file.files[0]);
    file.value = '';  // the same file picked again is a change too
  });
  const drop = $('drop');
  document.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') stop();
    if (event.key === ' ' && event.target === document.body) { event.preventDefault(); togglePlay(); }
  });
  window.doziveda = { renderOffline, openFile, togglePlay, stop, seekTo, holdMeters, state,
                      bufferListeners: BufferPlayback.listeners };
  const panel = $('editor-panel');
  const carried = $('dz-text');
  if (panel && (!inlinePiece || carried)) {
    // The editor: CodeMirror and the toolchain come from the served folder, or
    // from the exported piece that carries them with its text.
    try {
      const text = carried
        ? (await importModule('file_page.mjs')).carryEditor({ importModule, base64Bytes, panel })
        : null;
      const { startEditor } = await importModule('editor.mjs');
      window.doziveda.editor = await startEditor({
        state, say, engineBytes, WorkletPlayback, pcmBase64, openFile, swapOnBuffers, text: await text,
        isWorklet: (playback) => playback instanceof WorkletPlayback,
        setSong: (song) => {
          const same = state.song && state.song.edited;
          state.song = song;
          state.lengthKnown = false;
          // Swapped in where the worklet plays, unmasked: the jumps worker finds the
          // length (see lengthFromJumps); a mask changes the length its renders find.
          const swapping = same && state.loaded && state.playback instanceof WorkletPlayback && !state.mute &&
                           !state.solo && state.songEvents !== false;
          measureLength(song, !swapping);
          // A new version of the song being edited is swapped in where it plays
          // (on the buffer path by swapOnBuffers, which the editor calls next);
          // anything else plays the text from the start at the next Play.
          if (!same) state.loaded = false;
        },
        swapped: (image, number) => {
          if (!state.song || state.song.image !== image) return;
          state.song.lengthSong = number;
          lengthFromJumps(state.playback);
        },
      }, panel);
    } catch (e) {
      say(`error: the editor did not load: ${e.message || e}`, true);
    }
  }
  if (carried && window.doziveda.editor) {
    // The presets, as on the served page (startComposing starts the rest there).
    try {
      const { startPresets } = await importModule('presets.mjs');
      const { editor, studio } = window.doziveda.editor;
      window.doziveda.presets = startPresets({ editor, compiler: studio.compiler, say });
      $('preset-bar').hidden = false;
    } catch (e) {
      say(`error: the presets did not load: ${e.message || e}`, true);
    }
  }
  if (panel && !inlinePiece) {
    await startComposing();
    try {
      const { startKeyboard } = await import('./keyboard.mjs');
      window.doziveda.keyboard = startKeyboard({
        state, say, engineBytes, WorkletPlayback, pcmBase64, editor: window.doziveda.editor,
      }, panel);
    } catch (e) {
      say(`error: the live keyboard did not load: ${e.message || e}`, true);
    }
  }
  document.body.dataset.ready = 'true';
  requestAnimationFrame(frameLoop);
}

start().catch((e) => say(`error: ${e.message || e}`, true));
