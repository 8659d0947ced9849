// downloads.mjs: the current song (the built-in song, a dropped file, or the text
// in the editor as last compiled) as a WAV file or as its song image. The WAV is
// rendered in a worker (download_worker.mjs) with its progress shown, and is byte
// for byte what `doziveda render SONG -o SONG.wav` writes; the image is what
// `doziveda compile` writes for a text. The one-file HTML export (page_export.mjs)
// is what `doziveda export SONG -o SONG.html` writes: with --editor for the
// editor's text, which it carries with the editor.

// Offers bytes as a file named name.
export function saveBytes(name, bytes, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
}

// hooks (main.mjs): { state, say(text, isError), engineBytes(), songName(),
// songInfo(image) -> the engine's info on it ({ title, author }), editor (editor.mjs's,
// or null) }.
export function startDownloads(hooks) {
  const { state } = hooks;
  const wavButton = document.getElementById('download-wav');
  const imageButton = document.getElementById('download-image');
  const pageButton = document.getElementById('download-html');
  const progress = document.getElementById('download-progress');
  let worker = null;

  // One request to a fresh worker; progress messages go to onProgress.
  async function ask(message, onProgress = () => {}) {
    if (worker) worker.terminate();
    const current = new Worker(new URL('download_worker.mjs', import.meta.url), { type: 'module' });
    worker = current;
    message.wasm = (await hooks.engineBytes()).slice().buffer;
    return new Promise((resolve, reject) => {
      current.onmessage = (event) => {
        const reply = event.data;
        if (reply.type === 'progress') { onProgress(reply.done, reply.total); return; }
        current.terminate();
        if (worker === current) worker = null;
        if (reply.type === 'error') reject(new Error(reply.message)); else resolve(reply.bytes);
      };
      current.onerror = () => reject(new Error('the render worker did not load'));
      current.postMessage(message, [message.wasm]);
    });
  }

  // The whole song as WAV bytes, rendered as `doziveda render` renders it.
  async function wavBytes() {
    const song = state.song;
    progress.hidden = false;
    progress.value = 0;
    progress.removeAttribute('aria-valuetext');
    try {
      return await ask({ type: 'wav', image: song.image, frames: state.lengthKnown ? state.lengthFrames : 0 },
                       (done, total) => {
                         progress.max = total;
                         progress.value = done;
                         progress.setAttribute('aria-valuetext', `${Math.floor((100 * done) / total)} %`);
                       });
    } finally {
      progress.hidden = true;
    }
  }

  async function imageBytes() {
    return state.song.image ? new Uint8Array(state.song.image) : ask({ type: 'image' });
  }

  const run = (button, action) => button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await action();
    } catch (e) {
      hooks.say(`error: ${e.message || e}`, true);
    } finally {
      button.disabled = false;
    }
  });
  run(wavButton, async () => {
    const name = hooks.songName();
    hooks.say(`rendering ${name}.wav…`);
    const bytes = await wavBytes();
    saveBytes(`${name}.wav`, bytes, 'audio/wav');
    hooks.say(`${name}.wav: ${(bytes.length / 1e6).toFixed(1)} MB`);
  });
  // The export of the song playing: the editor's text is compiled again as it
  // stands, so that the page carries a text and the image made from it.
  async function pageBytes() {
    const { buildPage, displayName } = await import('./page_export.mjs');
    const name = hooks.songName();
    let text = null;
    let image;
    if (state.song.edited && hooks.editor) {
      text = { name, text: hooks.editor.editor.getValue() };
      const compiled = await hooks.editor.studio.compiler.compile(text.text, 'song.toml');
      if (compiled.error) throw new Error(`the text does not compile: ${compiled.error}`);
      image = compiled.image;
    } else {
      image = await imageBytes();
    }
    const info = await hooks.songInfo(image);
    return buildPage(image, displayName(info.title, info.author, name), text);
  }

  run(imageButton, async () => saveBytes(`${hooks.songName()}.bin`, await imageBytes(), 'application/octet-stream'));
  run(pageButton, async () => {
    const name = hooks.songName();
    const bytes = await pageBytes();
    saveBytes(`${name}.html`, bytes, 'text/html');
    hooks.say(`${name}.html: ${(bytes.length / 1e6).toFixed(1)} MB, plays by double-click`);
  });
  return { wavBytes, imageBytes, pageBytes };
}
