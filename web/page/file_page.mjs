// file_page.mjs: the editor in a piece exported with it (`doziveda export SONG.toml
// -o PIECE.html --editor`), opened from the file system, and edits on the buffer
// path.
//
// Such a page can fetch nothing and load no worklet: it plays by scheduling chunks
// of 4096 frames (16 slices) rendered in a worker about half a second ahead
// (main.mjs). An edit that compiles is loaded into a second render worker, brought
// to the first chunk not yet asked of the playing one, and takes over there: from
// that frame on the samples are the new text rendered from time 0, as `doziveda
// render --from` that frame writes them. What is already scheduled plays out, so
// the new version is heard about half a second after it is ready.
//
// The toolchain's module and the compile worker come from the page itself
// (#dz-toolchain, #dz-compiler); CodeMirror is inline too.

const kChunkFrames = 16 * 256;
// Playing, the new version is first brought this many chunks past the last one
// asked for (bringing it on from there takes a few milliseconds); each late
// arrival doubles it.
const kMarginChunks = 2;
const kTries = 6;

export const kFileNote =
  'Opened from a file: an edit plays from the next buffer this page schedules (about half a second ahead). ' +
  'Here there is no MIDI or computer keyboard playing and no mute, solo or loop; songs kept in this ' +
  'browser are shared by every page it opens from a file (Download text keeps yours anywhere); share ' +
  'links need the player on a web site, and downloads the served page (doziveda serve).';

const kPageNeedsServer = 'error: the HTML page is made by the served player (doziveda serve), which can read its ' +
  'own files; from a file, write it with doziveda export SONG.toml -o SONG.html --editor';

// Sets the page up for the editor from the piece's own elements: compile workers
// are made from #dz-compiler and given the toolchain's bytes; the note on what the
// page cannot do goes above the editor. Returns { name, text }: the piece's text.
export function carryEditor({ importModule, base64Bytes, panel }) {
  const source = URL.createObjectURL(new Blob([document.getElementById('dz-compiler').textContent],
                                              { type: 'text/javascript' }));
  const wasm = base64Bytes(document.getElementById('dz-toolchain').textContent);
  const made = importModule('studio.mjs').then(({ compileWorkers }) => {
    compileWorkers.make = () => {
      const worker = new Worker(source);
      worker.postMessage({ type: 'toolchain', wasm: wasm.slice().buffer });
      return worker;
    };
  });
  const note = document.createElement('p');
  note.id = 'file-note';
  note.textContent = kFileNote;
  panel.prepend(note);
  // Of the downloads only the HTML page is offered, to say where it is made.
  const pageButton = document.getElementById('download-html');
  document.getElementById('download-wav').hidden = true;
  document.getElementById('download-image').hidden = true;
  document.getElementById('download-bar').hidden = false;
  pageButton.addEventListener('click', () => {
    const message = document.getElementById('message');
    message.textContent = kPageNeedsServer;
    message.className = 'error';
  });
  const carried = document.getElementById('dz-text');
  const text = new TextDecoder().decode(base64Bytes(carried.textContent));
  return made.then(() => ({ name: carried.dataset.name || 'Piece', text }));
}

// One request to a render worker, answered by a message of type reply.
function ask(worker, message, reply) {
  return new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      if (event.data.type === 'error') reject(new Error(event.data.message));
      else if (event.data.type === reply) resolve(event.data);
    };
    worker.postMessage(message);
  });
}

let latest = 0;  // the newest swap asked for: an older one is abandoned

// Swaps image (a compiled version of the edited text) in on the buffer path
// playback (main.mjs's BufferPlayback). makeWorker() makes a render worker, wasm
// is the engine's module. Resolves to { swappedAt } (the song frame where the new
// version took over) or { abandoned } (a newer edit came first).
export async function swapOnBuffers(playback, image, makeWorker, wasm) {
  const id = ++latest;
  playback.cancelHandover();
  const standby = makeWorker();
  try {
    await ask(standby, { type: 'init', wasm: wasm.slice().buffer }, 'ready');
    const { info } = await ask(standby, { type: 'load', image, samples: null }, 'loaded');
    if (!info.ok) throw new Error(info.error);
    // The long part first: rendering silently from time 0 to where playback is.
    await ask(standby, { type: 'seek', frame: playback.askedTo }, 'position');
    let margin = kMarginChunks;
    for (let attempt = 0; attempt < kTries; ++attempt) {
      if (id !== latest) break;
      const live = playback.playing && !playback.ended;
      const target = playback.askedTo + (live ? margin * kChunkFrames : 0);
      const { frame } = await ask(standby, { type: 'seek', frame: target }, 'position');
      if (id !== latest) break;
      const taken = await playback.handOver(standby, frame);
      if (taken !== null) return { swappedAt: taken };
      margin *= 2;
    }
  } catch (e) {
    standby.terminate();
    throw e;
  }
  standby.terminate();
  if (id === latest) throw new Error(`the new version could not be brought to the playing song time in ${kTries} tries`);
  return { abandoned: true };
}
