// share.mjs: a song text as a link. The text is compressed (deflate-raw, the
// browser's CompressionStream) and written in base64url into the fragment of the
// address where the player is hosted publicly:
//
//   BASE#song=FORMAT.ENGINE.PAYLOAD
//
// FORMAT is kFormat; ENGINE names the engine module that made the link (the first
// 12 hex digits of the SHA-256 of doziveda_engine.wasm), so that a player built
// otherwise says so rather than playing other samples. The fragment never reaches
// a server. A link is made only where the player has a public https address (set
// once in the page and kept in the browser): a page from `doziveda serve` or from
// the file system would point at the sender's own machine.
//
// Opening a link is untrusted input: every failure is one message and nothing plays.

export const kFormat = '1';
// Links are refused above this many characters, the whole address: RFC 9110 asks
// only that 8000 octets be supported, and mail programs, chat services and web
// servers cut or refuse longer addresses.
export const kMaxLinkChars = 8000;
// Decompression stops past this many bytes of text (a decompression bomb): far
// more than a text whose link fits kMaxLinkChars can honestly hold.
export const kMaxTextBytes = 1 << 20;
const kBaseKey = 'doziveda.publicBase';

function toBase64Url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// The inflated bytes, or throws: not deflate data, or more than limit bytes.
async function inflate(bytes, limit) {
  const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel();
      throw new Error(`the song text in this link is larger than ${limit} bytes`);
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) { out.set(chunk, at); at += chunk.length; }
  return out;
}

export async function engineVersion(wasmBytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', wasmBytes));
  return Array.from(digest.subarray(0, 6), (b) => b.toString(16).padStart(2, '0')).join('');
}

// The public base address kept in this browser, or ''.
export function publicBase() {
  return localStorage.getItem(kBaseKey) || '';
}

// Keeps base (an https address; '' forgets it); returns an error or null.
export function setPublicBase(base) {
  if (base === '') { localStorage.removeItem(kBaseKey); return null; }
  let url;
  try { url = new URL(base); } catch { return `${base} is not an address`; }
  if (url.protocol !== 'https:') return 'the player must be hosted on https (the audio worklet and Web MIDI need it)';
  url.hash = '';
  localStorage.setItem(kBaseKey, url.href);
  return null;
}

// { link } or { error } for a text that compiled in the page.
export async function makeLink(text, engine, base = publicBase()) {
  if (!base) {
    return { error: 'no public address for the player is set, so a link would point at this machine: ' +
                    'set the address where the player is hosted, or share an HTML export (doziveda export)' };
  }
  const payload = toBase64Url(await deflate(new TextEncoder().encode(text)));
  const link = `${base}#song=${kFormat}.${engine}.${payload}`;
  if (link.length > kMaxLinkChars) {
    return { error: `the link would be ${link.length} characters, over the ${kMaxLinkChars} a link may have: ` +
                    'share an HTML export (doziveda export) instead' };
  }
  return { link };
}

// The song text a link's fragment carries: { text }, { error }, or null when the
// fragment is not a song link at all.
export async function readLink(hash, engine) {
  if (!hash.startsWith('#song=')) return null;
  if (hash.length > kMaxLinkChars) return { error: `the link is longer than ${kMaxLinkChars} characters` };
  const parts = hash.slice('#song='.length).split('.');
  if (parts.length !== 3) return { error: 'the link is not a song link (it should be FORMAT.ENGINE.TEXT)' };
  const [format, version, payload] = parts;
  if (format !== kFormat) return { error: `the link is in format ${format.slice(0, 12)}, which this player does not read` };
  if (version !== engine) {
    return { error: `the link was made by another version of the player (engine ${version.slice(0, 12)}, ` +
                    `this one is ${engine}), which may play other samples: open it where it was made` };
  }
  const compressed = fromBase64Url(payload);
  if (!compressed) return { error: 'the song text in the link is not base64url' };
  let bytes;
  try {
    bytes = await inflate(compressed, kMaxTextBytes);
  } catch (e) {
    return { error: /larger than/.test(e.message) ? e.message : 'the song text in the link is not deflate data' };
  }
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return { error: 'the song text in the link is not UTF-8 text' };
  }
  return { text };
}
