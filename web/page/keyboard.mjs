// keyboard.mjs: playing the song's instruments live in the served page, and keeping
// what was played in the song text.
//
// A MIDI keyboard (Web MIDI, where the browser has it) or the computer keyboard in
// piano mode plays the selected channel, over the song or with the song's own
// events silent (its instruments and effects still there). Every message goes to
// the audio worklet, which reads it with the General MIDI meanings the native live
// host gives it (the engine's GmInput: volume and expression as the channel's level,
// the sustain pedal, all notes off; pitch bend, the modulation wheel, pan and
// program changes dropped) and times it one slice (256 frames) after the frame
// being handed out, at the start of the slice that holds that frame: the slice grid
// of `doziveda render`, with one constant latency.
//
// The page's clock runs only while it plays: a note struck while playback is
// stopped or paused is not heard (the panel says to press Play); releases,
// controllers and the pedal always go through, so no note hangs over a pause.
//
// A recording keeps the events as the worklet dispatched them (their frames) and,
// when stopped, writes them into the editor's text as a `notes` list (and a
// `controllers` list for the level) on the selected channel, each event on the
// earliest tick that keeps it in the slice where it was heard and after the event
// before it, as the native recording places them. It is written only when the text
// then renders what was heard: the text in the editor must be the song that played,
// the take must span no jump or reload, share no slice with the song's own events on
// its channel, the tick grid must keep each slice's order, and the image must hold
// every event on its own tick (at most 256 distinct tick gaps); otherwise the panel
// says why and the text is left as it was.

const kSliceFrames = 256;
const kSampleRate = 44100;
const kNames = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];
const kLevelController = 13;
const kCompileSeconds = 4;

// Piano mode: two rows of the computer keyboard (by key position, whatever the
// layout), semitones above the octave's C. The lower row starts at C of the octave
// shown, the upper row an octave higher.
const kPianoKeys = {
  KeyZ: 0, KeyS: 1, KeyX: 2, KeyD: 3, KeyC: 4, KeyV: 5, KeyG: 6, KeyB: 7, KeyH: 8, KeyN: 9, KeyJ: 10, KeyM: 11,
  Comma: 12, KeyL: 13, Period: 14, Semicolon: 15, Slash: 16,
  KeyQ: 12, Digit2: 13, KeyW: 14, Digit3: 15, KeyE: 16, KeyR: 17, Digit5: 18, KeyT: 19, Digit6: 20, KeyY: 21,
  Digit7: 22, KeyU: 23, KeyI: 24, Digit9: 25, KeyO: 26, Digit0: 27, KeyP: 28,
};
const kOctaveKeys = { Minus: -1, NumpadSubtract: -1, Equal: 1, NumpadAdd: 1 };
const kPianoVelocity = 100;

// The song format's name of a MIDI note: 60 is "C4", 0 "C-1".
export function noteName(note) {
  return `${kNames[note % 12]}${Math.floor(note / 12) - 1}`;
}

// The frame an event at tick acts at, as the song's event list computes it: the
// product in double, truncated, and a note-off one frame before (never before 0).
function actingFrame(tick, noteOff, samplesPerTick) {
  const frame = Math.trunc(tick * samplesPerTick);
  return noteOff && frame !== 0 ? frame - 1 : frame;
}

// The smallest tick whose acting frame is at least least.
function earliestTick(least, noteOff, samplesPerTick) {
  let tick = Math.max(0, Math.floor(least / samplesPerTick) - 1);
  while (tick > 0 && actingFrame(tick - 1, noteOff, samplesPerTick) >= least) --tick;
  while (actingFrame(tick, noteOff, samplesPerTick) < least) ++tick;
  return tick;
}

// The render's order at one frame: channel, then kind (off, on, controller).
const orderKey = (status) => (status & 0x0F) * 16 + (status >> 4);

// Places played events ([frame, status, data1, data2], as dispatched, in order) on
// song ticks: each on the earliest tick whose acting frame lies in the event's slice
// and after the previous event of that slice. Returns { ticks, exact } (exact: every
// event stayed in its slice).
export function placeEvents(events, samplesPerTick) {
  const ticks = [];
  let exact = true;
  let prev = null;
  let prevActs = 0;
  for (const event of events) {
    const [frame, status] = event;
    const slice = frame - (frame % kSliceFrames);
    let least = slice;
    if (prev && prev[0] - (prev[0] % kSliceFrames) === slice) {
      least = Math.max(least, prevActs + (orderKey(status) < orderKey(prev[1]) ? 1 : 0));
    }
    const noteOff = (status & 0xF0) === 0x80;
    const tick = earliestTick(least, noteOff, samplesPerTick);
    const acts = actingFrame(tick, noteOff, samplesPerTick);
    if (acts >= slice + kSliceFrames) exact = false;
    ticks.push(tick);
    prev = event;
    prevActs = acts;
  }
  return { ticks, exact };
}

// A take's events on one channel as the song text's lists: notes [tick, length,
// name, velocity] (a note-off whose note-on was before the take is left out, a note
// still held at the end ends at endTick) and level controller moves [tick, 13,
// value]. Returns { notes, controllers, exact, held }.
export function takeLists(events, samplesPerTick, endTick) {
  const { ticks, exact } = placeEvents(events, samplesPerTick);
  const notes = [];
  const controllers = [];
  const open = new Map();  // note -> its entry in notes
  events.forEach(([, status, data1, data2], k) => {
    const kind = status & 0xF0;
    if (kind === 0x90) {
      const entry = [ticks[k], 0, data1, data2];
      open.set(data1, entry);
      notes.push(entry);
    } else if (kind === 0x80) {
      const entry = open.get(data1);
      if (entry) entry[1] = ticks[k] - entry[0];
      open.delete(data1);
    } else if (kind === 0xB0) {
      controllers.push([ticks[k], data1, data2]);
    }
  });
  for (const entry of open.values()) entry[1] = Math.max(1, endTick - entry[0]);
  return {
    notes: notes.map(([tick, length, note, velocity]) => [tick, length, noteName(note), velocity]),
    controllers, exact, held: open.size,
  };
}

// A TOML list of small lists, a few to a line.
function tomlList(key, rows) {
  const items = rows.map((row) => `[${row.map((v) => JSON.stringify(v)).join(', ')}]`);
  const lines = [];
  for (let i = 0; i < items.length; i += 6) lines.push(`  ${items.slice(i, i + 6).join(', ')},`);
  return `${key} = [\n${lines.join('\n')}\n]`;
}

// The text with the lists added to the table [channel.N], or { error }.
export function insertTake(text, channel, lists) {
  const lines = text.split('\n');
  const header = new RegExp(`^\\s*\\[\\s*channel\\s*\\.\\s*${channel}\\s*\\]\\s*(#.*)?$`);
  const at = lines.findIndex((line) => header.test(line));
  if (at < 0) return { error: `the text has no [channel.${channel}]: give the channel an instrument first` };
  let end = at + 1;
  while (end < lines.length && !/^\s*\[/.test(lines[end])) ++end;
  const keys = [['notes', lists.notes], ['controllers', lists.controllers]].filter(([, rows]) => rows.length);
  for (const [key] of keys) {
    if (lines.slice(at + 1, end).some((line) => new RegExp(`^\\s*${key}\\s*=`).test(line))) {
      return { error: `[channel.${channel}] has a ${key} list already: move it to another channel or ` +
                      'delete it, then record again' };
    }
  }
  const added = keys.map(([key, rows]) => tomlList(key, rows));
  lines.splice(at + 1, 0, ...added);
  return { text: lines.join('\n'), line: at + 1, lines: added.join('\n').split('\n').length };
}

// Compiles a text in a compile worker of our own: { image, moved, samplesPerTick } or
// { error }.
function compileText(text) {
  const worker = new Worker(new URL('compile_worker.mjs', import.meta.url), { type: 'module' });
  return new Promise((resolve) => {
    const timer = setTimeout(() => { worker.terminate(); resolve({ error: 'the compile took too long' }); },
                             kCompileSeconds * 1000);
    worker.onmessage = (event) => {
      clearTimeout(timer);
      worker.terminate();
      const reply = event.data;
      resolve(reply.ok ? { image: new Uint8Array(reply.image), moved: reply.moved, samplesPerTick: reply.samplesPerTick }
                       : { error: reply.error.replace(/\/song\//g, '') });
    };
    worker.postMessage({ text: new TextEncoder().encode(text), name: 'song.toml' });
  });
}

const sameBytes = (a, b) => a && b && a.length === b.length && a.every((v, i) => v === b[i]);

// An element with properties (label: its aria-label) and children.
function element(tag, { label, ...properties } = {}, children = []) {
  const e = Object.assign(document.createElement(tag), properties);
  if (label) e.setAttribute('aria-label', label);
  e.append(...children);
  return e;
}

// Where the computer keyboard's keys may play: only while nothing else has the
// focus (the editor, a text field, a list, a button keep their keys).
const freeFocus = (event) => event.target === document.body || event.target === document.documentElement;

// player: the page's hooks (main.mjs): { state, say, engineBytes, WorkletPlayback,
// pcmBase64, editor }; editorPanel: the editor's section, before which the panel goes.
export function startKeyboard(player, editorPanel) {
  const channel = element('select', { id: 'live-channel', label: 'Channel the keyboard plays' },
                          [...Array(16).keys()].map((c) => new Option(`channel ${c}`, String(c))));
  const withSong = element('select', { id: 'live-song', label: 'The song while the keyboard plays' },
                           [new Option('over the song', 'on'), new Option('without the song', 'off')]);
  const piano = element('input', { id: 'piano', type: 'checkbox' });
  const octaveShown = element('span', { id: 'piano-octave' });
  const midiButton = element('button', { id: 'live-midi', type: 'button', textContent: 'Use MIDI keyboard' });
  const record = element('button', { id: 'record', type: 'button', textContent: 'Record' });
  const status = element('p', { id: 'live-status', role: 'status' });
  const panel = element('section', { id: 'keyboard-panel', label: 'Live keyboard' }, [
    element('div', { className: 'controls' }, [
      'Play live: ', channel, ' ', withSong, ' ', midiButton, ' ',
      element('label', {}, [piano, ' piano keys']), ' ', octaveShown, ' ', record]),
    status,
  ]);
  editorPanel.before(panel);

  let octave = 3;  // the lower row's C is C3 (48)
  let override = null;  // the playback the tests render through
  let sent = 0;         // messages sent to the worklet
  const pianoHeld = new Map();  // key code -> note
  let take = null;      // { events, channel, image, songEvents, jumped, reloaded, lastFrame }
  const played = [];    // the events the live input dispatched in a test's render

  const show = (text, isError = false) => {
    status.textContent = text;
    status.className = isError ? 'error' : '';
  };
  const showOctave = () => { octaveShown.textContent = piano.checked ? `lower row from C${octave}` : ''; };
  const target = () => {
    if (override) return override;
    const playback = player.state.playback;
    return playback instanceof player.WorkletPlayback ? playback : null;
  };

  // One MIDI message from a keyboard: a channel message goes to the selected
  // channel; system messages are passed over.
  function send(data) {
    let [status, data1 = 0, data2 = 0] = data;
    if (status < 0x80 || status >= 0xF0) return;
    const playback = target();
    if (!playback) {
      show(player.state.playback ? 'Live playing needs the served page (the audio worklet)'
                                 : 'Press Play to hear the keyboard', !!player.state.playback);
      return;
    }
    const noteOn = (status & 0xF0) === 0x90 && data2 > 0;
    if (noteOn && !playback.playing) { show('Press Play to hear the keyboard'); return; }
    status = (status & 0xF0) | Number(channel.value);
    playback.node.port.postMessage({ type: 'midi', status, data1, data2 });
    sent += 1;
  }

  player.WorkletPlayback.listeners.add((playback, message) => {
    // A new player starts with the song's events on.
    if (message.type === 'ready' && withSong.value === 'off') {
      playback.node.port.postMessage({ type: 'song-events', on: false });
    }
    if (playback !== target()) return;
    if (message.type === 'played') {
      if (override) played.push(...message.events);
      if (take) {
        take.events.push(...message.events);
        take.lastFrame = message.events[message.events.length - 1][0] + 1;
      }
    } else if (take && (message.type === 'position' || message.type === 'song-events')) {
      take.jumped = true;
    } else if (take && message.type === 'swapped') {
      take.reloaded = true;
    }
  });

  // ---- Web MIDI
  if (typeof navigator.requestMIDIAccess !== 'function') {
    midiButton.disabled = true;
    show('This browser has no Web MIDI (Safari has none; Chromium-based browsers have it): a MIDI keyboard ' +
         'cannot play here. Piano keys work in every browser.');
  }
  const listenTo = (access) => {
    const names = [];
    for (const input of access.inputs.values()) {
      input.onmidimessage = (event) => send(event.data);
      names.push(input.name || 'MIDI input');
    }
    show(names.length ? `MIDI from ${names.join(', ')}` : 'No MIDI input is connected');
  };
  async function connectMidi() {
    try {
      const access = await navigator.requestMIDIAccess();
      listenTo(access);
      access.onstatechange = () => listenTo(access);
      midiButton.disabled = true;
      return true;
    } catch (e) {
      show(`MIDI was refused: ${e.message || e}`, true);
      return false;
    }
  }
  midiButton.addEventListener('click', connectMidi);

  // ---- Over or without the song
  async function setSongEvents(on) {
    withSong.value = on ? 'on' : 'off';
    // What a version of an edited text is brought to the song time with (studio.mjs).
    if (!override) player.state.songEvents = on;
    const playback = target();
    if (playback) await playback.ask({ type: 'song-events', on }, 'song-events');
  }
  withSong.addEventListener('change', () => setSongEvents(withSong.value === 'on'));

  // ---- Piano mode
  const releasePiano = () => {
    for (const note of pianoHeld.values()) send([0x80, note, 0]);
    pianoHeld.clear();
  };
  piano.addEventListener('change', () => {
    if (!piano.checked) releasePiano();
    // The keys play where nothing has the focus: give it back to the page.
    piano.blur();
    showOctave();
  });
  document.addEventListener('keydown', (event) => {
    if (!piano.checked || !freeFocus(event) || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.code in kOctaveKeys) {
      releasePiano();
      octave = Math.min(8, Math.max(-1, octave + kOctaveKeys[event.code]));
      showOctave();
      event.preventDefault();
      return;
    }
    if (!(event.code in kPianoKeys)) return;
    event.preventDefault();
    if (event.repeat || pianoHeld.has(event.code)) return;
    const note = (octave + 1) * 12 + kPianoKeys[event.code];
    if (note > 127) return;
    pianoHeld.set(event.code, note);
    send([0x90, note, kPianoVelocity]);
  });
  document.addEventListener('keyup', (event) => {
    const note = pianoHeld.get(event.code);
    if (note === undefined) return;
    pianoHeld.delete(event.code);
    send([0x80, note, 0]);
  });
  window.addEventListener('blur', releasePiano);

  // ---- Recording
  function startRecording() {
    const song = player.state.song;
    take = { events: [], channel: Number(channel.value), image: song && song.edited ? song.image : null,
             songEvents: withSong.value === 'on', jumped: false, reloaded: false, lastFrame: 0 };
    record.textContent = 'Stop recording';
    record.setAttribute('aria-pressed', 'true');
    show(`Recording channel ${take.channel}`);
  }

  // Ends the take and writes it into the editor's text when the text then renders
  // what was heard. Resolves to { written, message }.
  async function stopRecording() {
    const done = take;
    const playback = target();
    // The events of the slices rendered so far come before this answer (a render
    // that has finished may not answer: then what came is all there is).
    let endFrame = done ? done.lastFrame : 0;
    if (playback) {
      const answer = await Promise.race([playback.ask({ type: 'where' }, 'where'),
                                         new Promise((resolve) => setTimeout(resolve, 1000))]);
      if (answer) endFrame = answer.frame;
    }
    take = null;
    record.textContent = 'Record';
    record.setAttribute('aria-pressed', 'false');
    const refuse = (why) => {
      const message = `The take is not written into the text: ${why}.`;
      show(message, true);
      return { written: false, message };
    };
    if (!done) return refuse('nothing is being recorded');
    const events = done.events.filter(([, status]) => (status & 0x0F) === done.channel);
    if (!events.length) return refuse('nothing was played');
    if (done.jumped) return refuse('playback jumped during it (a seek, a loop or Stop), so no single pass heard it');
    if (done.reloaded) return refuse('the text was edited during it, so it was heard with two versions');
    if (done.songEvents) {
      // Over the song: a slice that holds the take's events and the song's own on
      // the same channel would keep the text's order there, not the play's.
      const slices = [...new Set(events.map(([frame]) => frame - (frame % kSliceFrames)))];
      const answer = playback && await Promise.race([
        playback.ask({ type: 'song-slices', channel: done.channel, slices }, 'song-slices'),
        new Promise((resolve) => setTimeout(resolve, 1000))]);
      if (!answer) return refuse('the player did not answer whether the song plays on the same channel');
      if (answer.shared > 0) {
        return refuse(`${answer.shared} of its slices also hold the song's own events on channel ${done.channel}, ` +
                      'whose order with the take there would follow the text, not what was heard (play on a channel ' +
                      'the song leaves free there, or without the song)');
      }
    }
    const editor = player.editor && player.editor.editor;
    if (!editor) return refuse('the page has no editor');
    if (!done.image) return refuse('it was played over a song that is not the text in the editor');
    const before = editor.getValue();
    const current = await compileText(before);
    if (current.error) return refuse(`the text in the editor does not compile (${current.error})`);
    if (!sameBytes(current.image, done.image)) {
      return refuse('it was played over a song that is not the text now in the editor (it changed since)');
    }
    const spt = current.samplesPerTick;
    const endTick = Math.ceil(endFrame / spt);
    const lists = takeLists(events, spt, endTick);
    if (!lists.exact) {
      return refuse("the song's tick grid is too coarse to keep the order of the events of one slice " +
                    '(give the song more ticks a second)');
    }
    const inserted = insertTake(before, done.channel, lists);
    if (inserted.error) return refuse(inserted.error);
    const compiled = await compileText(inserted.text);
    if (compiled.error) return refuse(`the text with the take does not compile (${compiled.error})`);
    if (compiled.moved > 0) {
      return refuse(`the song with the take needs more than the 256 distinct tick gaps a song image can hold ` +
                    `(${compiled.moved} events would move off their tick)`);
    }
    editor.replaceRange(inserted.text.split('\n').slice(inserted.line, inserted.line + inserted.lines).join('\n') + '\n',
                        { line: inserted.line, ch: 0 });
    const notes = [];
    if (lists.held) notes.push(`${lists.held} notes still held at the end end there`);
    if (!done.songEvents) notes.push('it was played without the song: the text plays it with the song\'s own events');
    const message = `The take (${lists.notes.length} notes) is in [channel.${done.channel}] at line ${inserted.line + 1}` +
                    (notes.length ? `; ${notes.join('; ')}` : '') + '.';
    show(message);
    return { written: true, message };
  }
  record.setAttribute('aria-pressed', 'false');
  record.addEventListener('click', () => (take ? stopRecording() : startRecording()));
  // With piano keys on, the row's own controls hand the focus back to the page once
  // used, so that the keys play on (Record, then play).
  for (const [control, event] of [[record, 'click'], [channel, 'change'], [withSong, 'change']]) {
    control.addEventListener(event, () => { if (piano.checked) control.blur(); });
  }

  // For the browser tests: the current song in an OfflineAudioContext through the
  // worklet, recorded; at each render quantum of quanta (128 frames each) deliver(k)
  // is called (it plays the k-th message through the page's MIDI input) and the
  // render waits until the worklet has the messages. Resolves to { pcm (16-bit
  // stereo, base64), played ([frame, status, data1, data2] as they acted), take
  // ({ written, message }) }.
  async function renderLive(seconds, quanta, deliver) {
    const frames = Math.round(seconds * kSampleRate);
    const context = new OfflineAudioContext(2, frames, kSampleRate);
    const playback = await player.WorkletPlayback.create(context, await player.engineBytes(), () => {});
    playback.output.connect(context.destination);
    const info = await playback.load(player.state.song);
    if (!info.ok) throw new Error(info.error);
    override = playback;
    played.length = 0;
    try {
      await setSongEvents(withSong.value === 'on');
      await playback.play();
      startRecording();
      quanta.forEach((quantum, k) => {
        if (k > 0 && quanta[k - 1] === quantum) return;
        context.suspend((quantum * 128) / kSampleRate).then(async () => {
          for (let j = k; j < quanta.length && quanta[j] === quantum; ++j) deliver(j);
          await playback.ask({ type: 'where' }, 'where');
          context.resume();
        });
      });
      const rendered = await context.startRendering();
      const result = await stopRecording();
      return { pcm: player.pcmBase64(rendered), played: played.slice(), take: result };
    } finally {
      override = null;
      playback.close();
    }
  }

  showOctave();
  return { connectMidi, send, setSongEvents, startRecording, stopRecording, renderLive,
           sent: () => sent, played: () => played.slice(), elements: { channel, withSong, piano, record, status } };
}
