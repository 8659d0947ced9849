// page_export.mjs: the one-file HTML export, made in the served page from the
// files it is served with. For the same song (and the same text and name, for an
// export with the editor) it is byte for byte what `doziveda export SONG -o
// PIECE.html [--editor]` writes: the steps are src/app/html_export.cpp's, which
// says what goes where. A page opened from a file cannot read the served files.

// The page's modules an export with the editor carries, in this order.
const kCarriedModules = ['editor.mjs', 'studio.mjs', 'library.mjs', 'share.mjs', 'presets.mjs', 'file_page.mjs'];

async function fetchFile(name) {
  const response = await fetch(new URL(name, import.meta.url));
  if (!response.ok) throw new Error(`cannot read ${name} (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

// The files as text: UTF-8, decoded without dropping a byte-order mark, so that
// encoding the page again gives their bytes back.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const fetchText = async (name) => decoder.decode(await fetchFile(name));

export function base64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function escapeHtml(text) {
  const named = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  return text.replace(/[&<>"']/g, (c) => named[c]);
}

// "</script" or "</style" (any case) inside the element's text written "<\/".
export function elementSafe(text, element) {
  return text.replace(new RegExp(`</(?=${element})`, 'gi'), '<\\/');
}
const scriptSafe = (text) => elementSafe(text, 'script');

// ES modules as one classic script: import lines and `export default` lines go,
// the `export` keyword before a declaration and import.meta.url ('' in its place)
// too. Lines end in "\n", the last one included.
export function joinModules(sources) {
  let out = '';
  for (const source of sources) {
    const lines = source.split('\n');
    if (lines[lines.length - 1] === '') lines.pop();
    for (let line of lines) {
      if (line.startsWith('import ') || line.startsWith('export default ')) continue;
      if (line.startsWith('export ')) line = line.slice(7);
      out += `${line.replaceAll('import.meta.url', "''")}\n`;
    }
  }
  return out;
}

function replaceOnce(page, what, replacement) {
  if (!page.includes(what)) throw new Error(`the player's index.html has no '${what}'`);
  return page.replace(what, () => replacement);
}

async function editorElements(text) {
  const [toolchain, glue, worker, css, lintCss, codeMirror, toml, lint] = await Promise.all([
    fetchFile('doziveda_toolchain.wasm'), fetchText('doziveda_toolchain.mjs'), fetchText('compile_worker.mjs'),
    fetchText('codemirror/codemirror.css'), fetchText('codemirror/lint.css'), fetchText('codemirror/codemirror.js'),
    fetchText('codemirror/toml.js'), fetchText('codemirror/lint.js')]);
  let out = `<script type="text/plain" id="dz-text" data-name="${escapeHtml(text.name)}">` +
            `${base64(new TextEncoder().encode(text.text))}</script>\n`;
  out += `<script type="text/plain" id="dz-toolchain">${base64(toolchain)}</script>\n`;
  out += `<script type="text/plain" id="dz-compiler">\n${scriptSafe(joinModules([glue, worker]))}</script>\n`;
  for (const name of kCarriedModules) {
    out += `<script type="text/plain" id="dz-module-${name}">\n${scriptSafe(await fetchText(name))}</script>\n`;
  }
  out += `<style>\n${elementSafe(css + lintCss, 'style')}</style>\n`;
  out += `<script>\n${scriptSafe(`${codeMirror}\n${toml}\n${lint}`)}\n</script>\n`;
  return out;
}

// The page for image (a song image the engine loads), titled title; with text
// ({ name, text }: the song text image was compiled from, and the name the editor
// keeps it under) it carries the editor too. Resolves to the page's bytes.
export async function buildPage(image, title, text = null) {
  const [index, glue, core, wasm, renderWorker, worklet, main] = await Promise.all([
    fetchText('index.html'), fetchText('doziveda_engine.mjs'), fetchText('engine_core.mjs'),
    fetchFile('doziveda_engine.wasm'), fetchText('render_worker.mjs'), fetchText('worklet.mjs'),
    fetchText('main.mjs')]);
  const name = escapeHtml(title);
  let inlined = `<script type="text/plain" id="dz-wasm">${base64(wasm)}</script>\n`;
  inlined += `<script type="text/plain" id="dz-song" data-title="${name}">${base64(image)}</script>\n`;
  inlined += `<script type="text/plain" id="dz-worker">\n${scriptSafe(joinModules([glue, core, renderWorker]))}</script>\n`;
  inlined += `<script type="text/plain" id="dz-worklet">\n${scriptSafe(joinModules([glue, core, worklet]))}</script>\n`;
  if (text) inlined += await editorElements(text);
  inlined += `<script type="module">\n${scriptSafe(main)}</script>`;
  let page = replaceOnce(index, '<script type="module" src="main.mjs"></script>', inlined);
  page = replaceOnce(page, '<title>Doziveda</title>', `<title>${name}</title>`);
  page = replaceOnce(page, 'Drop a song image, song text or MIDI file here', 'Drop a song image here');
  return new TextEncoder().encode(page);
}

// The song's name as the program gives an exported piece: "TITLE by AUTHOR", the
// title alone, or (no title) the file name without its extension.
export function displayName(title, author, stem) {
  const shown = title || stem;
  return author ? `${shown} by ${author}` : shown;
}
