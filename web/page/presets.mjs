// presets.mjs: the presets that ship with the program, listed with their
// descriptions beside the editor, each insertable as a channel. The list comes
// from the toolchain module (its embedded preset folder, the one `use = "NAME"`
// resolves against), so it is the set a song text in the page can use.
//
// Insert adds `[channel.N]` with `use = "NAME"` at the end of the text, N the
// first channel (0 to 15) the text does not have yet; the edit is compiled and
// heard as any other.

const kChannels = 16;

// The channel numbers a song text has tables for ([channel.N], [channel.N.x],
// [[channel.N.sequence]] ...).
export function usedChannels(text) {
  const used = new Set();
  for (const match of text.matchAll(/^[ \t]*\[\[?[ \t]*channel\.(\d+)\b/gm)) used.add(Number(match[1]));
  return used;
}

// The text with a channel of preset name added at its end, and its number; null
// when every channel is taken.
export function withPresetChannel(text, name) {
  const used = usedChannels(text);
  let channel = 0;
  while (channel < kChannels && used.has(channel)) ++channel;
  if (channel === kChannels) return null;
  const separator = text === '' || text.endsWith('\n\n') ? '' : text.endsWith('\n') ? '\n' : '\n\n';
  return { channel, addition: `${separator}[channel.${channel}]\nuse = "${name}"\n` };
}

// hooks: { editor (CodeMirror), compiler (studio.mjs's: ask()), say(text,
// isError) }. The list is asked for when the presets' controls are first used
// (focus or a pointer): the toolchain's module is 2.3 MB, a page that only plays
// needs none, and a request queued with the compiles would hold them up.
export function startPresets(hooks) {
  const bar = document.getElementById('preset-bar');
  const list = document.getElementById('preset-list');
  const description = document.getElementById('preset-description');
  const insert = document.getElementById('preset-insert');
  // Descriptions are wrapped in the files: one paragraph here.
  const prose = (text) => text.replace(/\s+/g, ' ').trim();
  const api = { presets: null, load, insertPreset };
  let loading = null;

  // Fills the list once; resolves to the presets.
  function load() {
    if (!loading) {
      list.replaceChildren(new Option('presets…', ''));
      loading = hooks.compiler.ask({ type: 'presets' }).then((reply) => {
        if (!reply.ok) { loading = null; throw new Error(reply.error); }
        api.presets = reply.presets;
        list.replaceChildren(...reply.presets.map((preset) => {
          const option = new Option(preset.name, preset.name);
          option.title = prose(preset.description);
          return option;
        }));
        show();
        return reply.presets;
      });
    }
    return loading;
  }
  const show = () => {
    const preset = (api.presets || []).find((p) => p.name === list.value);
    description.textContent = preset ? prose(preset.description) : '';
  };
  const wanted = () => load().catch((e) => hooks.say(`error: the presets did not load: ${e.message || e}`, true));
  for (const event of ['focusin', 'pointerdown']) bar.addEventListener(event, wanted, { once: true });
  list.addEventListener('change', show);
  list.replaceChildren(new Option('presets…', ''));

  // Adds the chosen preset as a channel; returns its number (null: none free).
  function insertPreset(name = list.value) {
    if (!name) return null;
    const { editor } = hooks;
    const added = withPresetChannel(editor.getValue(), name);
    if (!added) {
      hooks.say(`error: every channel (0 to ${kChannels - 1}) is taken: there is no room for ${name}`, true);
      return null;
    }
    const end = editor.posFromIndex(editor.getValue().length);
    editor.replaceRange(added.addition, end, end, '+input');
    editor.setCursor({ line: editor.lastLine(), ch: 0 });
    editor.scrollIntoView(null, 40);
    hooks.say(`channel ${added.channel} plays ${name}`);
    return added.channel;
  }
  insert.addEventListener('click', () => insertPreset());
  return api;
}
