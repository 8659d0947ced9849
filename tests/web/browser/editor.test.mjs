// The song-text editor of the served page, in headless Chromium: an edit applied
// while the song plays (in an OfflineAudioContext, at a known render quantum) takes
// over at a slice start the page reports, and from there the samples are those of
// `doziveda render --from` that frame of the new text; before it, the old text's.
// A text that does not compile keeps the old sound, and the editor marks the line
// and column with the compiler's own message.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { editText, firstDifference, kSampleRate, launchBrowser, nativeRenderFrom, nativeRenderOf, openPlayer,
         program, serve, temporaryFolder } from './support.mjs';

const kQuantum = 128;
// 4.0026 s, in the middle of a slice: the new version takes over at the next one.
const kEditQuantum = 1379;
const kSeconds = 6;

const kOldText = `[song]
bpm = 120
[channel.0]
use = "bass"
[[channel.0.sequence]]
step = 48
repeat = 4
notes = "C2 Eb2 G2 C3 G2 Eb2 C2 G1 C2 Eb2 G2 C3 G2 Eb2 C2 G1"
[channel.1]
use = "pad"
[[channel.1.sequence]]
step = 384
repeat = 2
notes = "C4+Eb4+G4 Ab3+C4+Eb4 F3+Ab3+C4 G3+B3+D4"
`;
// Other notes on both channels, from the start: the new version sounds otherwise
// at once.
const kNewText = kOldText.replace('C2 Eb2 G2 C3 G2 Eb2 C2 G1 C2', 'F2 Ab2 C3 F3 C3 Ab2 F2 C2 F2')
                         .replace('C4+Eb4+G4 Ab3', 'F4+Ab4+C5 Db4');
const kBadText = kNewText.replace('F2 Ab2 C3 F3', 'F2 Ab2 Q3 F3');

describe('editor', () => {
  let folder;
  let server;
  let chrome;
  let player;
  let oldText;
  let nativeOld;

  before(async () => {
    folder = temporaryFolder();
    oldText = join(folder, 'old.toml');
    writeFileSync(oldText, kOldText);
    nativeOld = nativeRenderOf(folder, oldText, kSeconds + 1);
    server = await serve();
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, server.url);
    // The editor's text is the old one, compiled in the page: the version playing
    // when the edit comes.
    const compiled = await editText(player.page, kOldText);
    assert.equal(compiled.compiled, true, JSON.stringify(compiled));
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  async function renderEdit(text) {
    const result = await player.page.evaluate((s, q, t) => window.doziveda.editor.renderEdit(s, q, t),
                                              kSeconds, kEditQuantum, text);
    return { ...result, pcm: Buffer.from(result.pcm, 'base64') };
  }

  test('an edit takes over at the next slice and plays as the new text rendered from there', async () => {
    const result = await renderEdit(kNewText);
    assert.equal(result.error, null);
    const editFrame = kEditQuantum * kQuantum;
    const expected = Math.ceil(editFrame / 256) * 256;
    assert.equal(result.swappedAt, expected, 'the new version takes over at the slice after the edit');

    const before = nativeOld.subarray(0, expected * 4);
    assert.ok(result.pcm.subarray(0, expected * 4).equals(before),
              `before the edit: differs at ${firstDifference(result.pcm.subarray(0, expected * 4), before)}`);
    const newText = join(folder, 'new.toml');
    writeFileSync(newText, kNewText);
    const frames = kSeconds * kSampleRate - expected;
    const want = nativeRenderFrom(folder, newText, expected, kSeconds).subarray(0, frames * 4);
    const got = result.pcm.subarray(expected * 4);
    assert.ok(got.equals(want), `after the edit: differs at ${firstDifference(got, want)} past the swap`);
    assert.ok(!got.equals(nativeOld.subarray(expected * 4, (expected + frames) * 4)), 'the edit is heard');
  });

  test('a text that does not compile keeps the old sound and marks its line and column', async () => {
    const badText = join(folder, 'bad.toml');
    writeFileSync(badText, kBadText);
    const native = spawnSync(program, ['compile', badText, '-o', join(folder, 'bad.bin')], { encoding: 'utf8' });
    const match = /^error: .*bad\.toml:(\d+):(\d+): (.*)\n$/s.exec(native.stderr);
    assert.ok(match, `the compiler's error: ${native.stderr}`);
    const [line, column, message] = [Number(match[1]), Number(match[2]), match[3]];
    assert.equal(line, 8);

    const result = await renderEdit(kBadText);
    assert.equal(result.swappedAt, null);
    assert.deepEqual(result.place, { line, column, message });
    const want = nativeOld.subarray(0, kSeconds * kSampleRate * 4);
    assert.ok(result.pcm.equals(want), `the old version plays on: differs at ${firstDifference(result.pcm, want)}`);

    // In the editor: a mark in the gutter of that line, the message under it.
    const shown = await player.page.evaluate(async (text) => {
      const { editor, applyNow } = window.doziveda.editor;
      editor.setValue(text);
      await applyNow();
      const marked = [];
      for (let k = 0; k < editor.lineCount(); ++k) {
        const info = editor.lineInfo(k);
        if (info.gutterMarkers && info.gutterMarkers['CodeMirror-lint-markers']) marked.push(k + 1);
      }
      const marks = editor.getAllMarks().map((m) => m.find()).filter(Boolean)
        .map((range) => ({ line: range.from.line + 1, column: range.from.ch + 1 }));
      return { marked, marks, status: document.querySelector('#editor-status').textContent };
    }, kBadText);
    assert.deepEqual(shown.marked, [line]);
    assert.deepEqual(shown.marks, [{ line, column }]);
    assert.ok(shown.status.startsWith(`error: song.toml:${line}:${column}: ${message}`), shown.status);
    assert.deepEqual(player.errors, []);
  });

  test('a newer edit abandons the one in flight', async () => {
    const [first, second] = await player.page.evaluate(async (a, b) => {
      const { studio } = window.doziveda.editor;
      return Promise.all([studio.apply(a), studio.apply(b)]);
    }, kOldText, kNewText);
    assert.deepEqual(first, { abandoned: true });
    assert.equal(second.compiled, true);
  });

  test('a compile past the time limit has its worker ended and started again', async () => {
    const outcome = await player.page.evaluate(async (text) => {
      const { editor, applyNow, studio } = window.doziveda.editor;
      const song = window.doziveda.state.song;
      editor.setValue(text);
      studio.compiler.limitSeconds = 0.001;  // every compile is too long
      const stopped = await applyNow();
      const status = document.querySelector('#editor-status').textContent;
      const kept = window.doziveda.state.song === song;
      studio.compiler.limitSeconds = 4;
      const again = await applyNow();
      return { stopped, status, kept, again };
    }, kNewText);
    assert.match(outcome.stopped.error, /took longer than 0\.001 s and was stopped \(the compiler has been started again\)/);
    assert.match(outcome.status, /^error: song\.toml: the compile took longer/);
    assert.ok(outcome.kept, 'the version that played goes on');
    assert.equal(outcome.again.compiled, true, 'the new worker compiles');
  });
});

// Song texts kept in the browser's storage: a reload finds the text again, and a
// second tab's save of the same song is noticed by the first, whose own edit is
// then never written over it.
describe('songs kept in the browser', () => {
  let server;
  let chrome;

  before(async () => {
    server = await serve();
    chrome = await launchBrowser();
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
  });

  const editorText = (page) => page.evaluate(() => window.doziveda.editor.editor.getValue());
  const savedState = (page) => page.$eval('#saved', (e) => e.textContent);
  async function type(page, text) {
    await page.evaluate((t) => window.doziveda.editor.editor.replaceRange(t, { line: 0, ch: 0 }), text);
    await page.waitForFunction(() => document.querySelector('#saved').textContent !== 'saving…', { timeout: 30_000 });
  }

  test('a reload finds the song again, and another tab\'s edit is noticed, not overwritten', async () => {
    const first = await openPlayer(chrome.browser, server.url);
    await first.page.waitForSelector('#editor .CodeMirror');
    assert.equal(await first.page.$eval('#song-name', (e) => e.value), 'Untitled');
    assert.equal(await savedState(first.page), 'new, not saved yet');
    await type(first.page, '# first line\n');
    assert.equal(await savedState(first.page), 'saved');
    const kept = await editorText(first.page);

    await first.page.reload();
    await first.page.waitForSelector('body[data-ready]');
    assert.equal(await editorText(first.page), kept);
    assert.equal(await first.page.$eval('#song-name', (e) => e.value), 'Untitled');
    assert.equal(await savedState(first.page), 'saved');
    // The player's own song stays the one Play plays until the text is compiled.
    assert.equal(await first.page.evaluate(() => Boolean(window.doziveda.state.song.edited)), false);

    // A second tab on the same song: its save reaches the first tab, which has an
    // edit of its own not yet saved.
    const second = await openPlayer(chrome.browser, server.url);
    await second.page.waitForSelector('#editor .CodeMirror');
    assert.equal(await editorText(second.page), kept);
    await first.page.evaluate(() => {
      const { editor } = window.doziveda.editor;
      editor.replaceRange('# mine\n', { line: 0, ch: 0 });
    });
    // Saved at once, within the first tab's pause before it saves.
    await second.page.evaluate(() => {
      const { editor, keeper } = window.doziveda.editor;
      editor.replaceRange('# theirs\n', { line: 0, ch: 0 });
      keeper.flush();
    });
    await first.page.waitForFunction(() => document.querySelector('#saved').className === 'conflict',
                                     { timeout: 30_000 });
    assert.match(await savedState(first.page), /another tab changed this song/);
    // The first tab's text is its own, and what is kept is the second tab's.
    await new Promise((resolve) => setTimeout(resolve, 600));
    assert.ok((await editorText(first.page)).startsWith('# mine\n'));
    const stored = await first.page.evaluate(() => window.doziveda.editor.keeper.library.read('Untitled').text);
    assert.ok(stored.startsWith('# theirs\n'), stored.slice(0, 40));

    // A new name keeps the first tab's text beside the other.
    await first.page.$eval('#song-name', (e) => { e.value = 'Mine'; e.dispatchEvent(new Event('change')); });
    assert.equal(await savedState(first.page), 'saved');
    const names = await first.page.$$eval('#song-list option', (options) => options.map((o) => o.value));
    assert.deepEqual(names, ['Mine', 'Untitled']);
    assert.deepEqual(first.errors, []);
    assert.deepEqual(second.errors, []);

    // A text opened from disk comes under its file name, compiled.
    const folder = temporaryFolder();
    const file = join(folder, 'tune.toml');
    writeFileSync(file, kOldText);
    await (await second.page.$('#song-file')).uploadFile(file);
    await second.page.waitForFunction(() => document.querySelector('#song-name').value === 'tune', { timeout: 30_000 });
    assert.equal(await editorText(second.page), kOldText);
    await second.page.waitForFunction(() => window.doziveda.state.song.edited === true, { timeout: 90_000 });
    rmSync(folder, { recursive: true, force: true });
  });
});
