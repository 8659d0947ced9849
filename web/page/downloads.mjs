// downloads.mjs: the current song (the built-in song, a dropped file, or the text
// in the editor as last compiled) as a WAV file or as its song image. The WAV is
// rendered in a worker (download_worker.mjs) with its progress shown, and is byte
// for byte what `doziveda render SONG -o SONG.wav` writes; the image is what
// `doziveda compile` writes for a text.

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

// hooks (main.mjs): { state, say(text, isError), engineBytes(), songName() }.
export function startDownloads(hooks) {
  const { state } = hooks;
  const wavButton = document.getElementById('download-wav');
  const imageButton = document.getElementById('download-image');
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
  run(imageButton, async () => saveBytes(`${hooks.songName()}.bin`, await imageBytes(), 'application/octet-stream'));
  return { wavBytes, imageBytes };
}
