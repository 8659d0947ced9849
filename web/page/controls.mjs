// controls.mjs: mute, solo and a loop, in the served page, as the program's player
// (`doziveda play`) does them. Each channel has a mute and a solo toggle button
// under its meter (aria-pressed; reachable with Tab, Space or Enter toggles);
// clicking a channel's meter mutes it, Shift+click solos it. With any channel
// soloed the others are muted; a channel silenced either way has its meter dimmed.
// A change acts at the next slice the audio worklet renders (the program's
// players set the mask between two slices the same way); the mask stays over a
// new song and over a new version of an edited text (studio.mjs passes it on).
//
// The loop plays bars FROM to TO (both included, `--loop bar:FROM-bar:TO+1` on the
// command line) over and over: it jumps to the start of bar FROM at once, and each
// time playback reaches the start of bar TO + 1 it goes back there with the song's
// state as it was there, so every pass plays the same samples. Both ends land on
// the 256-frame slice grid, rounded down; a loop must start before the song's end.
// Bars are the song text's (a second each for a song image, which does not carry
// its tempo). A seek, Stop or a new song ends the loop; a new version of the edited text keeps it
// (studio.mjs hands it on).

const kSampleRate = 44100;
const kSliceFrames = 256;
const kChannels = 16;

// The mask the engine applies: with any solo channel, every other channel is muted.
export function muteMask(mute, solo) {
  return ((solo !== 0 ? ~solo & 0xFFFF : 0) | mute) >>> 0;
}

// Bars from..to (1-based, both included) of bars barFrames long, as frames on the
// slice grid: { from, to } with to past from (at least one slice, as the program's
// player makes a loop that would be empty).
export function loopFrames(fromBar, toBar, barFrames) {
  const grid = (frame) => frame - (frame % kSliceFrames);
  const from = grid(Math.round((fromBar - 1) * barFrames));
  let to = grid(Math.round(toBar * barFrames));
  if (to <= from) to = from + kSliceFrames;
  return { from, to };
}

// hooks (main.mjs): { state, serial(action), say(text, isError), clearError(),
// ready() -> the playback with the song loaded, setFrame(frame), barFrames(),
// onLoaded(listener), onJump(listener(playback)) (before a seek or Stop),
// isWorklet(playback), WorkletPlayback, engineBytes(), pcmBase64 }.
export function startControls(hooks) {
  const { state } = hooks;
  state.mute = 0;
  state.solo = 0;
  state.loop = null;  // { from, to } frames while looping
  const toggles = { mute: [], solo: [] };
  const meters = [...document.querySelectorAll('.meter')].slice(0, kChannels);
  const box = document.getElementById('channel-toggles');

  // Two rows of toggles in the meters' grid: mute, then solo.
  for (const kind of ['mute', 'solo']) {
    for (let c = 0; c < kChannels; ++c) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = `toggle ${kind}`;
      button.textContent = kind === 'mute' ? 'M' : 'S';
      button.setAttribute('aria-label', `${kind === 'mute' ? 'Mute' : 'Solo'} channel ${c}`);
      button.setAttribute('aria-pressed', 'false');
      button.dataset.channel = String(c);
      button.addEventListener('click', () => toggle(kind, c));
      box.append(button);
      toggles[kind].push(button);
    }
    box.append(document.createElement('span'), document.createElement('span'), document.createElement('span'));
  }
  meters.forEach((meter, c) => {
    meter.title = `Channel ${c}: click mutes, Shift+click solos`;
    meter.addEventListener('click', (event) => toggle(event.shiftKey ? 'solo' : 'mute', c));
  });

  function showMute() {
    const silenced = muteMask(state.mute, state.solo);
    for (let c = 0; c < kChannels; ++c) {
      toggles.mute[c].setAttribute('aria-pressed', String(Boolean(state.mute & (1 << c))));
      toggles.solo[c].setAttribute('aria-pressed', String(Boolean(state.solo & (1 << c))));
      meters[c].classList.toggle('silenced', Boolean(silenced & (1 << c)));
    }
  }

  // Sends the mask to the worklet. With where, resolves to the song frame of the
  // next slice, the first one rendered under it (null without a worklet); the page
  // itself does not ask, so as not to take the answer the studio waits for.
  async function sendMute(playback, where = false) {
    if (!playback || !hooks.isWorklet(playback)) return null;
    playback.node.port.postMessage({ type: 'mute', mute: state.mute, solo: state.solo });
    // Messages are taken in order: the answer to 'where' comes after the mask is set.
    return where ? (await playback.ask({ type: 'where' }, 'where')).frame : null;
  }

  function toggle(kind, channel) {
    state[kind] ^= 1 << channel;
    showMute();
    return sendMute(state.loaded ? state.playback : null);
  }

  // ---- The loop ----------------------------------------------------------------
  const fromField = document.getElementById('loop-from');
  const toField = document.getElementById('loop-to');
  const loopStatus = document.getElementById('loop-status');
  const clearButton = document.getElementById('loop-clear');

  function showLoop() {
    clearButton.disabled = !state.loop;
    if (!state.loop) { loopStatus.textContent = ''; return; }
    const { from, to } = state.loop;
    loopStatus.textContent = `looping ${formatTime(from)} to ${formatTime(to)}`;
  }

  // Loops bars fromBar..toBar of the playing song; resolves to the loop's start.
  async function setLoop(playback, fromBar, toBar) {
    if (!hooks.isWorklet(playback)) throw new Error('a loop plays through the audio worklet only');
    const { from, to } = loopFrames(fromBar, toBar, hooks.barFrames());
    if (state.lengthKnown && from >= state.lengthFrames) {
      throw new Error(`the loop starts at ${formatTime(from)}, after the song's end`);
    }
    const reply = await playback.ask({ type: 'loop', from, to }, 'looped');
    if (reply.frame < 0) throw new Error('the loop could not be set');
    state.loop = { from: reply.frame, to };
    state.atEnd = false;
    return reply.frame;
  }

  async function clearLoop(playback) {
    if (playback && hooks.isWorklet(playback)) await playback.ask({ type: 'loop', to: null }, 'looped');
    state.loop = null;
  }

  const barNumber = (field, name) => {
    const value = Number(field.value);
    if (!Number.isInteger(value) || value < 1) throw new Error(`${name}: give a bar number from 1`);
    return value;
  };
  document.getElementById('loop-set').addEventListener('click', () => hooks.serial(async () => {
    const fromBar = barNumber(fromField, 'loop from bar');
    const toBar = toField.value === '' ? fromBar : barNumber(toField, 'loop to bar');
    if (toBar < fromBar) throw new Error('the loop ends before it starts: give the later bar second');
    const playback = await hooks.ready();
    hooks.setFrame(await setLoop(playback, fromBar, toBar));
    showLoop();
    hooks.clearError();
  }));
  // The bar heard now as the loop's first bar (the program's player marks it so).
  document.getElementById('loop-here').addEventListener('click', () => {
    const bar = Math.floor(state.frame / hooks.barFrames()) + 1;
    fromField.value = String(bar);
    if (toField.value === '' || Number(toField.value) < bar) toField.value = String(bar);
  });
  clearButton.addEventListener('click', () => hooks.serial(async () => {
    await clearLoop(state.playback);
    showLoop();
  }));

  // A seek or Stop ends the loop, as a jump ends it in the program's player.
  hooks.onJump(async (playback) => {
    if (!state.loop) return;
    await clearLoop(playback);
    showLoop();
  });

  // A new song loaded into the playback: the mask again (its engine starts with
  // none), no loop.
  hooks.onLoaded(() => {
    state.loop = null;
    showLoop();
    sendMute(state.playback);
  });

  showMute();
  showLoop();
  return {
    toggle, showMute,
    // For the browser tests: the current song through the worklet in an
    // OfflineAudioContext for seconds; each action { quantum, mute, solo } or
    // { quantum, loop: [fromBar, toBar] } or { quantum, loop: null } is applied when
    // the render reaches its quantum (128 frames each), through the page's own
    // calls; { quantum, text, margin } applies an edited text (studio.mjs) there,
    // asking for the swap margin frames ahead (default none). Resolves
    // to { pcm (16-bit stereo, base64), at: the song frame each action took effect
    // at (an edit: where its version took over), seeded: the last checkpoint the
    // jumps worker took from an edit's version worker (0: none) }.
    renderWith: (seconds, actions) => renderWith(hooks, seconds, actions, { sendMute, setLoop, clearLoop }),
  };
}

// m:ss.t as the page shows times.
function formatTime(frame) {
  const tenths = Math.floor((frame / kSampleRate) * 10);
  const rest = tenths % 600;
  return `${Math.floor(tenths / 600)}:${String(Math.floor(rest / 10)).padStart(2, '0')}.${rest % 10}`;
}

async function renderWith(hooks, seconds, actions, calls) {
  const { state } = hooks;
  const kept = { mute: state.mute, solo: state.solo, loop: state.loop };
  const context = new OfflineAudioContext(2, Math.round(seconds * kSampleRate), kSampleRate);
  const playback = await hooks.WorkletPlayback.create(context, await hooks.engineBytes(), () => {});
  playback.output.connect(context.destination);
  const info = await playback.load(state.song);
  if (!info.ok) throw new Error(info.error);
  state.mute = 0;
  state.solo = 0;
  await calls.sendMute(playback);
  await playback.play();
  const at = [];
  let studio = null;
  for (const [k, action] of actions.entries()) {
    context.suspend((action.quantum * 128) / kSampleRate).then(async () => {
      if (action.text !== undefined) {
        // Resumed once the new version waits for its slice in the worklet.
        const { Studio } = await import('./studio.mjs');
        studio = new Studio({ playback: () => playback, context: () => context, useImage: () => {},
                              mute: () => ({ mute: state.mute, solo: state.solo }), loop: () => state.loop,
                              margin: () => action.margin || 0 },
                            await hooks.engineBytes());
        // Once armed the render has gone on: a later action may hold it again.
        let armed = false;
        studio.on('armed', () => { armed = true; context.resume(); });
        at[k] = studio.apply(action.text).then((result) => {
          if (!armed) context.resume();
          return result.swappedAt ?? result.error;
        });
        return;
      }
      try {
        if (action.loop === null) {
          await calls.clearLoop(playback);
          at[k] = (await playback.ask({ type: 'where' }, 'where')).frame;
        } else if (action.loop) {
          at[k] = await calls.setLoop(playback, action.loop[0], action.loop[1]);
          // The loop's start is a jump: the render goes on once its state is restored.
          await playback.landed();
        } else {
          state.mute = action.mute;
          state.solo = action.solo;
          at[k] = await calls.sendMute(playback, true);
        }
      } finally {
        context.resume();
      }
    });
  }
  const rendered = await context.startRendering();
  const reached = await Promise.all(at);
  playback.close();
  if (studio) studio.close();
  Object.assign(state, kept);
  return { pcm: hooks.pcmBase64(rendered), at: reached, seeded: playback.ahead ? playback.ahead.seeded : 0 };
}
