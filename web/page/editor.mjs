// editor.mjs: the song-text editor beside the player, in the served page. It uses
// CodeMirror 5 as Debian ships it (libjs-codemirror: plain scripts, the TOML mode,
// the lint add-on), copied by the build into the web folder's codemirror/ and
// served from there. Line numbers, TOML highlighting, and the compiler's errors
// marked at their line and column with its own message.
//
// Edit and listen (studio.mjs): after a pause in typing (kPauseMs) or Ctrl+S /
// Cmd+S the text is compiled; a text that compiles replaces the playing version at
// the song time it has reached, one that does not keeps the old version playing and
// its error is marked.
//
// The text is kept in the browser's storage under the song's name (library.mjs)
// a moment after each change, with its saved state shown beside the name; an edit
// of the same song saved in another tab is noticed and never overwritten.
import { Library } from './library.mjs';
import { engineVersion, makeLink, publicBase, readLink, setPublicBase } from './share.mjs';
import { Studio } from './studio.mjs';

const kPauseMs = 700;
const kSavePauseMs = 300;
const kStyles = ['codemirror/codemirror.css', 'codemirror/lint.css'];
const kScripts = ['codemirror/codemirror.js', 'codemirror/toml.js', 'codemirror/lint.js'];

// A new song: two channels of the shipped presets and a few notes.
export const kTemplate = `[song]
title = "New song"
bpm = 120

[channel.0]
use = "bass"
notes = [[0, 144, "C2", 110], [192, 96, "Eb2", 90], [384, 144, "G1", 100]]

[channel.1]
use = "pad"
[[channel.1.sequence]]
step = 384
notes = "C4+Eb4+G4 Ab3+C4+Eb4"
`;

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = new URL(src, import.meta.url).href;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${src}`));
    document.head.append(script);
  });
}

async function loadCodeMirror() {
  if (window.CodeMirror) return window.CodeMirror;  // an exported piece carries it inline
  for (const href of kStyles) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = new URL(href, import.meta.url).href;
    document.head.append(link);
  }
  for (const src of kScripts) await loadScript(src);  // in order: the mode and add-on need CodeMirror
  return window.CodeMirror;
}

// player: the page's hooks (main.mjs): { state, say(text, isError), isWorklet(playback),
// engineBytes(), setSong(song), swapped(image, song) (that image took over as the
// worklet's song number song), WorkletPlayback, pcmBase64(audioBuffer),
// swapOnBuffers(image) (a compiled version swapped in on the buffer path), text
// ({ name, text } an exported piece carries, opened in place of the last song kept,
// or null) }.
export async function startEditor(player, panel) {
  const CodeMirror = await loadCodeMirror();
  const name = 'song.toml';
  const status = panel.querySelector('#editor-status');
  let problem = null;  // { from, to, message } of the last failed compile, for the lint add-on

  const studio = new Studio({
    playback: () => {
      const { playback, loaded, song } = player.state;
      return playback && loaded && song && song.edited && player.isWorklet(playback) ? playback : null;
    },
    context: () => player.state.context,
    mute: () => ({ mute: player.state.mute || 0, solo: player.state.solo || 0 }),
    songEvents: () => player.state.songEvents !== false,
    loop: () => player.state.loop || null,
    useImage: (songName, image, metre) => player.setSong({ name: songName, image, samples: null, metre, edited: true }),
    swapped: (image, song) => { if (player.swapped) player.swapped(image, song); },
  }, await player.engineBytes(), name);

  panel.hidden = false;  // before the editor is made: it measures its lines
  const editor = CodeMirror(panel.querySelector('#editor'), {
    value: kTemplate,
    mode: 'toml',
    lineNumbers: true,
    gutters: ['CodeMirror-lint-markers'],
    lint: { getAnnotations: () => (problem ? [problem] : []), lintOnChange: false },
    screenReaderLabel: 'Song text',
    inputStyle: 'contenteditable',
    extraKeys: { 'Ctrl-S': () => applyNow(), 'Cmd-S': () => applyNow() },
  });

  const show = (text, isError = false) => {
    status.textContent = text;
    status.className = isError ? 'error' : '';
  };

  studio.on('error', ({ error, place }) => {
    problem = place
      ? { from: CodeMirror.Pos(place.line - 1, Math.max(0, place.column - 1)),
          to: CodeMirror.Pos(place.line - 1, place.column), message: place.message, severity: 'error' }
      : { from: CodeMirror.Pos(0, 0), to: CodeMirror.Pos(0, 1), message: error, severity: 'error' };
    editor.performLint();
    show(`error: ${error} (the last version that compiled plays on)`, true);
  });
  studio.on('stopped', ({ error }) => { problem = null; editor.performLint(); show(`error: ${error}`, true); });
  studio.on('compiled', () => { problem = null; editor.performLint(); });

  let timer = null;
  let applying = Promise.resolve();
  async function applyNow() {
    clearTimeout(timer);
    show('compiling…');
    const text = editor.getValue();
    let result = await studio.apply(text);
    if (result.compiled && player.swapOnBuffers) {
      const swapped = await player.swapOnBuffers(studio.image);
      if (swapped) result = swapped;
    }
    if (result.swappedAt !== undefined) {
      show(`playing the new version from ${(result.swappedAt / 44100).toFixed(2)} s`);
    } else if (result.compiled) {
      show('compiled: Play plays it');
    }
    return result;
  }
  editor.on('change', (cm, change) => {
    if (change.origin === 'setValue' && cm.state.quietLoad) return;
    clearTimeout(timer);
    show('edited');
    timer = setTimeout(() => { applying = applyNow().catch((e) => show(`error: ${e.message || e}`, true)); },
                       kPauseMs);
  });

  // A file opened into the editor: a MIDI file as the song text `doziveda arrange`
  // writes for it, a song image as the text `doziveda decompile` writes (the MIDI
  // file or the image's sample files stay in the compile worker, where the text's
  // compiles find them: a reload loses them).
  const openOther = async (file, bytes) => {
    const type = String.fromCharCode(...bytes.subarray(0, 4)) === 'MThd' ? 'arrange' : 'decompile';
    const reply = await studio.compiler.ask({ type, bytes, name: file.name });
    if (!reply.ok) { show(`error: ${reply.error}`, true); return null; }
    return reply.text;
  };
  const keeper = keepTexts(panel, editor, () => applyNow(), openOther);
  // The piece's own text, under its name (a new one when the browser keeps a song
  // by that name: nothing kept is overwritten); it is the version playing.
  if (player.text) keeper.openText(player.text.name, player.text.text);
  show('');
  const shared = await shareLinks(player, panel, editor, keeper, applyNow);
  return {
    shared,
    keeper,
    editor, studio, applyNow,
    settled: () => applying,
    // For the browser tests: the current version in an OfflineAudioContext through
    // the worklet, the text newText applied when the render reaches the quantum
    // editQuantum (128 frames each); songEvents false: without the song's own
    // events. Resolves to { pcm (16-bit stereo, base64), swappedAt, error, place }.
    renderEdit: (seconds, editQuantum, newText, songEvents = true) =>
      renderEdit(player, seconds, editQuantum, newText, name, songEvents),
  };
}

// The songs kept in the browser: the name field, the list, New song, the saved
// state. The song last edited opens with the page.
function keepTexts(panel, editor, apply, openOther) {
  const library = new Library();
  const nameField = panel.querySelector('#song-name');
  const list = panel.querySelector('#song-list');
  const saved = panel.querySelector('#saved');
  let name = '';
  let revision = 0;       // of the stored text this page's text builds on
  let conflict = false;   // another tab saved this song since: never written over
  let timer = null;

  const showSaved = (text, isConflict = false) => {
    saved.textContent = text;
    saved.className = isConflict ? 'conflict' : '';
  };
  const fillList = () => {
    list.replaceChildren(...library.names().map((n) => new Option(n, n, false, n === name)));
  };
  // compile: play the text (not when the page opens: the player's own song stays
  // until the text is edited or compiled).
  const open = (songName, record, compile = true) => {
    clearTimeout(timer);
    name = songName;
    revision = record ? record.revision : 0;
    conflict = false;
    nameField.value = name;
    editor.state.quietLoad = true;
    editor.setValue(record ? record.text : kTemplate);
    editor.state.quietLoad = false;
    editor.clearHistory();
    showSaved(record ? 'saved' : 'new, not saved yet');
    fillList();
    if (compile) apply();
  };
  const save = () => {
    if (conflict) return;
    const result = library.save(name, editor.getValue(), revision);
    if (result.conflict !== undefined) {
      conflict = true;
      showSaved('not saved: another tab changed this song; give yours a new name to keep it', true);
      return;
    }
    if (result.error) { showSaved(`not saved: ${result.error}`, true); return; }
    revision = result.revision;
    showSaved('saved');
    fillList();
  };
  const unusedName = (base = 'Untitled') => {
    for (let k = 1; ; ++k) {
      const candidate = k === 1 ? base : `${base} ${k}`;
      if (!library.read(candidate)) return candidate;
    }
  };

  editor.on('change', (cm, change) => {
    if (change.origin === 'setValue' && cm.state.quietLoad) return;
    if (!conflict) showSaved('saving…');
    clearTimeout(timer);
    timer = setTimeout(save, kSavePauseMs);
  });
  // A new name keeps the text under it (a copy, or the way out of a conflict); the
  // name of a song already kept opens that song.
  nameField.addEventListener('change', () => {
    const wanted = nameField.value.trim();
    if (!wanted || wanted === name) { nameField.value = name; return; }
    const stored = library.read(wanted);
    if (stored) { open(wanted, stored); return; }
    name = wanted;
    revision = 0;
    conflict = false;
    save();
  });
  list.addEventListener('change', () => { if (list.value) open(list.value, library.read(list.value)); });
  panel.querySelector('#song-new').addEventListener('click', () => open(unusedName(), null));
  // A text from disk, under its file name (a copy: the page cannot write the file);
  // a MIDI file arranged, a song image decompiled (openOther).
  const fileInput = panel.querySelector('#song-file');
  panel.querySelector('#song-open').addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', async () => {
    const file = fileInput.files[0];
    if (!file) return;
    fileInput.value = '';
    const bytes = new Uint8Array(await file.arrayBuffer());
    const text = /\.toml$/i.test(file.name) ? new TextDecoder().decode(bytes) : await openOther(file, bytes);
    if (text === null) return;
    openText(file.name.replace(/\.[^.]+$/, ''), text);
    apply();
  });
  panel.querySelector('#song-download').addEventListener('click', () => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([editor.getValue()], { type: 'text/plain' }));
    link.download = `${name}.toml`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  });
  library.watch((songName, record) => {
    fillList();
    if (songName !== name) return;
    const unsaved = saved.textContent !== 'saved';
    if (!unsaved && record) { open(name, record, false); showSaved('saved (changed in another tab)'); return; }
    conflict = true;
    showSaved(record ? 'not saved: another tab changed this song; give yours a new name to keep it'
                     : 'not saved: another tab removed this song; give it a name to keep it', true);
  });

  const last = library.lastName();
  const record = last ? library.read(last) : null;
  if (record) open(last, record, false);
  else open(unusedName(), null, false);
  // A text from elsewhere (a link), under a new name, not kept until edited.
  const openText = (base, text) => {
    open(unusedName(base), null, false);
    editor.state.quietLoad = true;
    editor.setValue(text);
    editor.state.quietLoad = false;
    editor.clearHistory();
  };
  return { library, openText, name: () => name, flush: () => { clearTimeout(timer); save(); } };
}

// Share links (share.mjs): the button makes one from a text that compiles, where the
// player's public address is set; a page opened from a link shows its text and
// compiles it, and the next Play plays it. Resolves to the opened link's outcome
// ({ text } or { error }, null without a link).
async function shareLinks(player, panel, editor, keeper, apply) {
  const engine = await engineVersion(await player.engineBytes());
  const baseField = panel.querySelector('#public-base');
  const linkField = panel.querySelector('#share-link');
  baseField.value = publicBase();
  baseField.addEventListener('change', () => {
    const error = setPublicBase(baseField.value.trim());
    player.say(error ? `error: ${error}` : '', Boolean(error));
  });
  panel.querySelector('#share').addEventListener('click', async () => {
    linkField.value = '';
    const result = await apply();
    if (result.error) {
      const names = /cannot open|No such file/.test(result.error) || /^\s*file\s*=/m.test(editor.getValue());
      player.say(names ? 'error: a text that names sample or MIDI files cannot travel in a link (the files stay ' +
                         'behind): share an HTML export (doziveda export) instead'
                       : 'error: only a text that compiles can be shared', true);
      return;
    }
    const made = await makeLink(editor.getValue(), engine);
    if (made.error) { player.say(`error: ${made.error}`, true); return; }
    linkField.value = made.link;
    player.say('');
  });

  const opened = await readLink(location.hash, engine);
  if (!opened) return null;
  if (opened.error) { player.say(`error: ${opened.error}; nothing plays`, true); return opened; }
  keeper.openText('Shared song', opened.text);
  const result = await apply();
  if (result.error) {
    player.say(`error: the song text in the link does not compile: ${result.error}; nothing plays`, true);
    return { error: result.error };
  }
  player.say('a shared song: Play plays it');
  return opened;
}

async function renderEdit(player, seconds, editQuantum, newText, name, songEvents = true) {
  const frames = Math.round(seconds * 44100);
  const context = new OfflineAudioContext(2, frames, 44100);
  const wasm = await player.engineBytes();
  const playback = await player.WorkletPlayback.create(context, wasm, () => {});
  playback.output.connect(context.destination);
  const info = await playback.load(player.state.song);
  if (!info.ok) throw new Error(info.error);
  if (!songEvents) await playback.ask({ type: 'song-events', on: false }, 'song-events');
  await playback.play();
  const studio = new Studio({ playback: () => playback, context: () => context, mute: () => ({ mute: 0, solo: 0 }),
                              songEvents: () => songEvents, useImage: () => {} }, wasm, name);
  let applied = null;
  context.suspend((editQuantum * 128) / 44100).then(() => {
    let resumed = false;
    const resume = () => { if (!resumed) { resumed = true; context.resume(); } };
    studio.on('armed', resume);
    applied = studio.apply(newText).then((result) => { resume(); return result; },
                                         (error) => { resume(); throw error; });
  });
  const rendered = await context.startRendering();
  const result = await applied;
  playback.close();
  studio.close();
  return { pcm: player.pcmBase64(rendered), swappedAt: result.swappedAt ?? null, error: result.error ?? null,
           place: result.place ?? null };
}
