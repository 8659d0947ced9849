// A piece exported with the editor (`doziveda export SONG.toml -o PIECE.html
// --editor`), opened from the file system in headless Chromium: it opens its own
// text; while it plays in real time through scheduled buffers, an edit takes over
// at a chunk start the page reports, and every buffer scheduled from there is
// `doziveda render --from` that frame of the new text (those before it, the old
// text's render); a text that does not compile is marked at its line and column and
// the buffers go on as before; the text is kept in the browser's storage over a
// reload; the HTML download says it needs the served page. The served page's HTML
// download is the program's export, byte for byte, with and without the editor.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { editText, firstDifference, kSampleRate, launchBrowser, nativeRenderFrom, nativeRenderOf, openPlayer,
         program, run, serve, temporaryFolder } from './support.mjs';

const kOldText = `[song]
title = "Ferry"
bpm = 120
[channel.0]
use = "bass"
[[channel.0.sequence]]
step = 48
repeat = 8
notes = "C2 Eb2 G2 C3 G2 Eb2 C2 G1"
[channel.1]
use = "pad"
[[channel.1.sequence]]
step = 384
repeat = 4
notes = "C4+Eb4+G4 Ab3+C4+Eb4"
`;
// Other notes on both channels from the start: the new version sounds otherwise at once.
const kNewText = kOldText.replace('C2 Eb2 G2 C3', 'F2 Ab2 C3 F3').replace('C4+Eb4+G4 Ab3', 'F4+Ab4+C5 Db4');
const kBadText = kNewText.replace('F2 Ab2 C3 F3', 'F2 Ab2 Q3 F3');
const kHeardSeconds = 2;  // compared after the swap

// The 16-bit stereo samples of the buffers the page scheduled from frame 0 up to
// frames, as the page keeps them (window.scheduled, below).
async function scheduledPcm(page, frames) {
  await page.waitForFunction((n) => window.scheduled.frames >= n, { timeout: 60_000, polling: 50 }, frames);
  const pcm = await page.evaluate((n) => {
    const out = new Int16Array(n * 2);
    for (const chunk of window.scheduled.chunks) {
      for (let i = 0; i < chunk.left.length && chunk.frame + i < n; ++i) {
        out[2 * (chunk.frame + i)] = Math.round(chunk.left[i] * 32768);
        out[2 * (chunk.frame + i) + 1] = Math.round(chunk.right[i] * 32768);
      }
    }
    const bytes = new Uint8Array(out.buffer);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }, frames);
  return Buffer.from(pcm, 'base64');
}

describe('a piece exported with the editor, from the file system', () => {
  let folder;
  let chrome;
  let player;
  let piece;
  let swappedAt;

  before(async () => {
    folder = temporaryFolder();
    writeFileSync(join(folder, 'Ferry.toml'), kOldText);
    piece = join(folder, 'ferry.html');
    run(['export', join(folder, 'Ferry.toml'), '-o', piece, '--editor']);
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, pathToFileURL(piece).href);
    await player.page.waitForSelector('#editor .CodeMirror');
  });

  after(async () => {
    if (chrome) await chrome.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test('opens its own text, and says what a page from a file cannot do', async () => {
    const { page } = player;
    assert.equal(await page.evaluate(() => window.doziveda.editor.editor.getValue()), kOldText);
    assert.equal(await page.$eval('#song-name', (e) => e.value), 'Ferry');
    assert.match(await page.$eval('#file-note', (e) => e.textContent), /no MIDI or computer keyboard/);
    // The shipped presets come from the toolchain the piece carries.
    const presets = await page.evaluate(async () => (await window.doziveda.presets.load()).map((p) => p.name));
    assert.ok(presets.includes('bass') && presets.includes('pad'), presets.join(' '));
    await page.click('#download-html');
    assert.match(await page.$eval('#message', (e) => e.textContent), /made by the served player \(doziveda serve\)/);
    assert.deepEqual(player.errors, []);
  });

  test('an edit takes over at the next chunk asked for, as the new text rendered from there', async () => {
    const { page } = player;
    await page.evaluate(() => {
      window.scheduled = { chunks: [], frames: 0 };
      window.doziveda.bufferListeners.add((playback, message) => {
        window.scheduled.chunks.push({ frame: message.frame, left: message.left.slice(), right: message.right.slice() });
        window.scheduled.frames = message.frame + message.left.length;
      });
    });
    await page.click('#play');
    await page.waitForFunction(() => window.doziveda.state.frame > 44100, { timeout: 30_000 });
    const result = await editText(page, kNewText);
    assert.equal(typeof result.swappedAt, 'number', JSON.stringify(result));
    swappedAt = result.swappedAt;
    assert.equal(swappedAt % 4096, 0, 'a chunk start');
    assert.match(await page.$eval('#editor-status', (e) => e.textContent),
                 new RegExp(`^playing the new version from ${(swappedAt / kSampleRate).toFixed(2)} s`));
    const frames = swappedAt + kHeardSeconds * kSampleRate;
    const pcm = await scheduledPcm(page, frames);

    const nativeOld = nativeRenderOf(folder, join(folder, 'Ferry.toml'), Math.ceil(frames / kSampleRate) + 1);
    const before = nativeOld.subarray(0, swappedAt * 4);
    assert.ok(pcm.subarray(0, swappedAt * 4).equals(before),
              `before the edit: differs at ${firstDifference(pcm.subarray(0, swappedAt * 4), before)}`);
    writeFileSync(join(folder, 'new.toml'), kNewText);
    const want = nativeRenderFrom(folder, join(folder, 'new.toml'), swappedAt, kHeardSeconds + 1)
      .subarray(0, kHeardSeconds * kSampleRate * 4);
    const got = pcm.subarray(swappedAt * 4);
    assert.ok(got.equals(want), `after the edit: differs at ${firstDifference(got, want)} past the swap`);
    assert.ok(!got.equals(nativeOld.subarray(swappedAt * 4, frames * 4)), 'the edit is heard');
  });

  test('a text that does not compile is marked, and the buffers go on as before', async () => {
    const { page } = player;
    const badText = join(folder, 'bad.toml');
    writeFileSync(badText, kBadText);
    const native = spawnSync(program, ['compile', badText, '-o', join(folder, 'bad.bin')], { encoding: 'utf8' });
    const match = /^error: .*bad\.toml:(\d+):(\d+): (.*)\n$/s.exec(native.stderr);
    assert.ok(match, `the compiler's error: ${native.stderr}`);
    const place = { line: Number(match[1]), column: Number(match[2]), message: match[3] };

    const result = await editText(page, kBadText);
    assert.deepEqual(result.place, place);
    const marked = await page.evaluate(() => {
      const { editor } = window.doziveda.editor;
      return editor.getAllMarks().map((m) => m.find()).filter(Boolean)
        .map((range) => ({ line: range.from.line + 1, column: range.from.ch + 1 }));
    });
    assert.deepEqual(marked, [{ line: place.line, column: place.column }]);
    // A second more than was scheduled when the error came: still the new text's samples.
    const frames = (await page.evaluate(() => window.scheduled.frames)) + kSampleRate;
    const pcm = await scheduledPcm(page, frames);
    await page.keyboard.press('Escape');
    const want = nativeRenderFrom(folder, join(folder, 'new.toml'), swappedAt, (frames - swappedAt) / kSampleRate + 1)
      .subarray(0, (frames - swappedAt) * 4);
    const got = pcm.subarray(swappedAt * 4);
    assert.ok(got.equals(want), `differs at ${firstDifference(got, want)} past the swap`);
    assert.deepEqual(player.errors, []);
  });

  test('the edited text is kept in the browser over a reload', async () => {
    const { page } = player;
    await page.evaluate(() => window.doziveda.editor.keeper.flush());
    await page.reload();
    await page.waitForSelector('#editor .CodeMirror');
    // The piece opens its own text again, beside the one kept under its name.
    assert.equal(await page.evaluate(() => window.doziveda.editor.editor.getValue()), kOldText);
    assert.equal(await page.$eval('#song-name', (e) => e.value), 'Ferry 2');
    const kept = await page.evaluate(() => window.doziveda.editor.keeper.library.read('Ferry'));
    assert.equal(kept.text, kBadText);
  });
});

describe('the served page\'s HTML download', () => {
  let folder;
  let server;
  let chrome;
  let player;
  let downloads;

  before(async () => {
    folder = temporaryFolder();
    downloads = join(folder, 'downloads');
    server = await serve();
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, server.url);
    const session = await player.page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  async function download(file) {
    await player.page.click('#download-html');
    const path = join(downloads, file);
    for (let i = 0; i < 600; ++i) {
      try {
        if (statSync(path).size > 0 && !readdirSync(downloads).some((f) => f.endsWith('.crdownload'))) break;
      } catch { /* not there yet */ }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return readFileSync(path);
  }

  test('is the program\'s export byte for byte: the built-in song, and a text with the editor', async () => {
    const { page } = player;
    const builtIn = await download('built-in song.html');
    run(['export', '-o', join(folder, 'native-builtin.html')]);
    assert.ok(builtIn.equals(readFileSync(join(folder, 'native-builtin.html'))),
              'the built-in song\'s page differs from doziveda export\'s');

    assert.equal((await editText(page, kOldText)).compiled, true);
    const name = await page.evaluate(() => window.doziveda.editor.keeper.name());
    const page2 = await download(`${name}.html`);
    writeFileSync(join(folder, `${name}.toml`), kOldText);
    run(['export', join(folder, `${name}.toml`), '-o', join(folder, 'native-text.html'), '--editor']);
    const native = readFileSync(join(folder, 'native-text.html'));
    assert.ok(page2.equals(native), `the page with the editor differs from doziveda export --editor's ` +
              `(${page2.length} and ${native.length} bytes)`);
    assert.deepEqual(player.errors, []);
  });
});
