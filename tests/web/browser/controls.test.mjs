// The served page's composing controls in headless Chromium: mute and solo applied
// at known render quanta of an OfflineAudioContext act at the next slice and give
// the samples of `doziveda render --mute`/`--solo`; a loop repeats exactly the
// native render's samples of its bars, and once cleared the song plays on past it.
// The shipped presets are listed with their descriptions and insert as a channel; a
// MIDI file opens in the editor as `doziveda arrange` writes it, a song image as
// `doziveda decompile` writes it; the WAV download
// is `doziveda render`'s WAV byte for byte, the image download `doziveda compile`'s.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { editText, firstDifference, kSampleRate, launchBrowser, openPlayer, run, serve,
         temporaryFolder } from './support.mjs';

const kQuantum = 128;
const kSlice = 256;

// Two channels of presets, each with effects of its own (the pad's chorus and
// reverb): a muted channel is computed as ever and silenced before the mix.
const kText = `[song]
bpm = 120
[channel.0]
use = "bass"
[[channel.0.sequence]]
step = 48
repeat = 8
notes = "C2 Eb2 G2 C3 G2 Eb2 C2 G1 C2 Eb2 G2 C3 G2 Eb2 C2 G1"
[channel.1]
use = "pad"
[[channel.1.sequence]]
step = 384
repeat = 4
notes = "C4+Eb4+G4 Ab3+C4+Eb4 F3+Ab3+C4 G3+B3+D4"
`;

// Other bass notes: the edited version sounds otherwise at once.
const kNewText = kText.replace('C2 Eb2 G2 C3 G2 Eb2 C2 G1 C2', 'F2 Ab2 C3 F3 C3 Ab2 F2 C2 F2');

// Channel 1 first sounds at 1.5 s, channel 2 at 3.0 s.
const kMuteText = `[song]
bpm = 120
[channel.0]
use = "bass"
[[channel.0.sequence]]
step = 48
repeat = 8
notes = "C2 Eb2 G2 C3 G2 Eb2 C2 G1"
[channel.1]
use = "pad"
notes = [[288, 384, "C4", 90], [288, 384, "G4", 90]]
[channel.2]
use = "lead"
notes = [[576, 96, "G4", 100], [700, 96, "Bb4", 100]]
`;

// The native render of the text, seconds long, with the given listening options
// (16-bit, or float for a name ending in .f32).
function native(folder, text, seconds, options = [], name = 'native.raw') {
  run(['render', text, '-o', join(folder, name), '--seconds', String(seconds), '-q', ...options]);
  return readFileSync(join(folder, name));
}

// The first frame at which two float renders differ.
function firstDifferentFrame(a, b) {
  let i = 0;
  while (i < a.length && a[i] === b[i]) ++i;
  return Math.floor(i / 8);
}

function assertSame(got, want, what) {
  assert.equal(got.length, want.length, `${what}: length`);
  assert.ok(got.equals(want), `${what}: differs at byte ${firstDifference(got, want)}`);
}

describe('composing controls', () => {
  let folder;
  let server;
  let chrome;
  let player;
  let textFile;

  before(async () => {
    folder = temporaryFolder();
    textFile = join(folder, 'song.toml');
    writeFileSync(textFile, kText);
    server = await serve();
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, server.url);
    const compiled = await editText(player.page, kText);
    assert.equal(compiled.compiled, true, JSON.stringify(compiled));
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  // The editor's text, compiled in the page: the song renderWith plays.
  async function useText(text) {
    const compiled = await editText(player.page, text);
    assert.equal(compiled.error, undefined, JSON.stringify(compiled));
  }

  async function renderWith(seconds, actions) {
    const result = await player.page.evaluate((s, a) => window.doziveda.controls.renderWith(s, a), seconds, actions);
    return { ...result, pcm: Buffer.from(result.pcm, 'base64') };
  }

  test('mute and solo act at the next slice and sound as the program renders them', async () => {
    // A mute changes the master's state (its level follower and equaliser hear the
    // mix) from the slice it acts at, so a render muted from time 0 is the reference
    // only for a channel that was silent until then. Channel 1 is muted at the
    // quantum before the slice where it first sounds, in the middle of a slice;
    // channels 0 and 1 are soloed (channel 1 stays muted: the mute wins) exactly at
    // the slice start where channel 2 first sounds. One slice late, either would be
    // heard.
    await useText(kMuteText);
    const textFile = join(folder, 'mute.toml');
    writeFileSync(textFile, kMuteText);
    const seconds = 5;
    const plain = native(folder, textFile, seconds + 1);
    const muted = native(folder, textFile, seconds + 1, ['--mute', '1']);
    const soloed = native(folder, textFile, seconds + 1, ['--solo', '0,1', '--mute', '1']);
    // Where a channel first sounds: the first frame its mute changes.
    const firstSound = (options, reference) => firstDifferentFrame(
      native(folder, textFile, seconds + 1, options, 'a.f32'), native(folder, textFile, seconds + 1, reference, 'b.f32'));
    const muteSlice = Math.floor(firstSound([], ['--mute', '1']) / kSlice) * kSlice;
    const soloSlice = Math.floor(firstSound(['--mute', '1'], ['--mute', '1,2']) / kSlice) * kSlice;
    assert.ok(muteSlice > kSlice && muteSlice < soloSlice && soloSlice < seconds * kSampleRate, `${muteSlice} ${soloSlice}`);

    const result = await renderWith(seconds, [{ quantum: muteSlice / kQuantum - 1, mute: 0b10, solo: 0 },
                                             { quantum: soloSlice / kQuantum, mute: 0b10, solo: 0b11 }]);
    assert.deepEqual(result.at, [muteSlice, soloSlice]);
    const end = seconds * kSampleRate;
    const cases = [
      { what: 'before the mute', from: 0, to: muteSlice, want: plain },
      { what: 'channel 1 muted', from: muteSlice, to: soloSlice, want: muted },
      { what: 'channels 0 and 1 soloed, 1 muted', from: soloSlice, to: end, want: soloed },
    ];
    for (const { what, from, to, want } of cases) {
      assertSame(result.pcm.subarray(from * 4, to * 4), want.subarray(from * 4, to * 4), what);
    }
    for (const [from, to, what] of [[muteSlice, soloSlice, 'the mute'], [soloSlice, end, 'the solo']]) {
      assert.ok(!plain.subarray(from * 4, to * 4).equals(result.pcm.subarray(from * 4, to * 4)), `${what} is heard`);
    }
    await useText(kText);
  });

  test('a loop repeats its bars exactly, and once cleared the song plays on', async () => {
    // Bar 2 (2 s at 120 bpm) looped from the middle of a slice at 1.0 s, cleared
    // during the second pass: the third pass does not come back.
    const setQuantum = 345;
    const bar = 2 * kSampleRate;
    const from = bar - (bar % kSlice);
    const to = 2 * bar - ((2 * bar) % kSlice);
    const pass = to - from;
    const start = setQuantum * kQuantum;  // the output frame the loop's first pass starts at
    const clearQuantum = Math.floor((start + pass * 1.5) / kQuantum);
    const seconds = (start + 2 * pass + kSampleRate) / kSampleRate;
    const result = await renderWith(seconds, [{ quantum: setQuantum, loop: [2, 2] },
                                             { quantum: clearQuantum, loop: null }]);
    assert.equal(result.at[0], from);
    const plain = native(folder, textFile, 8);
    assertSame(result.pcm.subarray(0, start * 4), plain.subarray(0, start * 4), 'before the loop');
    for (const k of [0, 1]) {
      const at = start + k * pass;
      assertSame(result.pcm.subarray(at * 4, (at + pass) * 4), plain.subarray(from * 4, to * 4), `pass ${k + 1}`);
    }
    const after = start + 2 * pass;
    const rest = Math.round(seconds * kSampleRate) - after;
    assertSame(result.pcm.subarray(after * 4), plain.subarray(to * 4, (to + rest) * 4), 'after the cleared loop');
  });

  test('mute and the loop go on in an edited version swapped in while the loop plays', async () => {
    // Channel 1 muted (the loop's jump renders its start afresh under the mask, so
    // from there on the render muted from time 0 is the reference), bar 2 looped,
    // then the bass line edited: 0.58 s into the first
    // pass, swapped in at the next slice; and 10 slices before the pass's end with
    // the swap asked for 16 slices ahead, past the loop's end: swapped in where the
    // loop comes back.
    const loopQuantum = 345;
    const bar = 2 * kSampleRate;
    const from = bar - (bar % kSlice);
    const to = 2 * bar - ((2 * bar) % kSlice);
    const pass = to - from;
    const start = loopQuantum * kQuantum;  // the output frame the loop's first pass starts at
    const seconds = (start + 2 * pass) / kSampleRate;
    const newFile = join(folder, 'new.toml');
    writeFileSync(newFile, kNewText);
    const oldMuted = native(folder, textFile, 5, ['--mute', '1']);
    const newMuted = native(folder, newFile, 5, ['--mute', '1']);
    assert.ok(!oldMuted.subarray(from * 4, to * 4).equals(newMuted.subarray(from * 4, to * 4)), 'the edit is heard');
    const cases = [
      { editQuantum: loopQuantum + 200, margin: 0 },
      { editQuantum: loopQuantum + (pass - 10 * kSlice) / kQuantum, margin: 16 * kSlice, swap: from },
    ];
    for (const { editQuantum, margin, swap = from + Math.ceil((editQuantum * kQuantum - start) / kSlice) * kSlice }
      of cases) {
      const result = await renderWith(seconds, [{ quantum: 100, mute: 0b10, solo: 0 },
                                               { quantum: loopQuantum, loop: [2, 2] },
                                               { quantum: editQuantum, text: kNewText, margin }]);
      assert.deepEqual(result.at.slice(1), [from, swap]);
      // The output frame the new version starts at.
      const swapOut = swap === from ? start + pass : start + (swap - from);
      const passes = [
        { what: 'the old version in the loop', at: start, want: oldMuted.subarray(from * 4, (from + swapOut - start) * 4) },
        { what: 'the new version to the loop\'s end', at: swapOut, want: newMuted.subarray(swap * 4, to * 4) },
        { what: 'the new version\'s pass of the loop', at: start + pass, want: newMuted.subarray(from * 4, to * 4) },
      ];
      for (const { what, at, want } of passes) {
        assertSame(result.pcm.subarray(at * 4, at * 4 + want.length), want, `${what} (edit at quantum ${editQuantum})`);
      }
    }
  });

  test('a loop set while an edit waits to take over keeps the edit: the new version plays the loop', async () => {
    // The edit at 0.29 s asks for its swap 3 s ahead; bar 2 is looped at 1.0 s,
    // before the edit's frame: the new version takes over at the loop's start.
    const loopQuantum = 345;
    const bar = 2 * kSampleRate;
    const from = bar - (bar % kSlice);
    const to = 2 * bar - ((2 * bar) % kSlice);
    const pass = to - from;
    const start = loopQuantum * kQuantum;
    const seconds = (start + 2 * pass) / kSampleRate;
    const newFile = join(folder, 'new.toml');
    writeFileSync(newFile, kNewText);
    const plain = native(folder, textFile, 5);
    const edited = native(folder, newFile, 5);
    const result = await renderWith(seconds, [{ quantum: 100, text: kNewText, margin: 3 * kSampleRate },
                                             { quantum: loopQuantum, loop: [2, 2] }]);
    assert.deepEqual(result.at, [from, from]);
    assertSame(result.pcm.subarray(0, start * 4), plain.subarray(0, start * 4), 'the old version before the loop');
    for (const k of [0, 1]) {
      const at = start + k * pass;
      assertSame(result.pcm.subarray(at * 4, (at + pass) * 4), edited.subarray(from * 4, to * 4),
                 `the new version's pass ${k + 1}`);
    }
  });

  test('the checkpoints an edit\'s silent render made serve the jumps in the new version', async () => {
    // An edit at 3.0 s, swapped in at the next slice: the version worker rendered the
    // new text from time 0 to there, keeping checkpoints (0, 1 and 2 s), which the
    // jumps worker takes; bar 2 looped at 3.5 s jumps to 2.0 s, a checkpoint of those.
    const editQuantum = 1034;
    const loopQuantum = 1206;
    const bar = 2 * kSampleRate;
    const from = bar - (bar % kSlice);
    const to = 2 * bar - ((2 * bar) % kSlice);
    const start = loopQuantum * kQuantum;
    const seconds = (start + (to - from)) / kSampleRate;
    const newFile = join(folder, 'new.toml');
    writeFileSync(newFile, kNewText);
    const edited = native(folder, newFile, 5);
    const result = await renderWith(seconds, [{ quantum: editQuantum, text: kNewText, margin: 0 },
                                             { quantum: loopQuantum, loop: [2, 2] }]);
    assert.equal(result.at[1], from);
    assert.ok(result.seeded >= from, `the jumps worker took checkpoints up to ${result.seeded}`);
    assertSame(result.pcm.subarray(start * 4), edited.subarray(from * 4, to * 4), 'the loop in the new version');
  });

  test('an edit asked to take over past the playing song\'s end is taken there, after silence', async () => {
    // One short note: the song ends (its sound, then a second of silence) near 1.5 s.
    // An edit at 0.29 s asks for its swap 5 s ahead; the new text's second note
    // sounds at 5.7 s.
    const shortText = `[song]
bpm = 120
[channel.0]
use = "bass"
notes = [[0, 48, "C2", 100]]
`;
    const longerText = shortText.replace('[[0, 48, "C2", 100]]', '[[0, 48, "G1", 100], [1100, 96, "G2", 100]]');
    await useText(shortText);
    const oldFile = join(folder, 'short.toml');
    const newFile = join(folder, 'longer.toml');
    writeFileSync(oldFile, shortText);
    writeFileSync(newFile, longerText);
    const editQuantum = 100;
    const margin = 861 * kSlice;
    const seconds = 7;
    const swap = Math.ceil((editQuantum * kQuantum) / kSlice) * kSlice + margin;
    const result = await renderWith(seconds, [{ quantum: editQuantum, text: longerText, margin }]);
    assert.deepEqual(result.at, [swap], 'the new version takes over at the frame asked for');
    run(['render', oldFile, '-o', join(folder, 'old.raw'), '--frames', String(swap), '-q']);
    const oldNative = readFileSync(join(folder, 'old.raw'));
    assertSame(result.pcm.subarray(0, swap * 4), oldNative.subarray(0, swap * 4), 'the old version, then silence');
    const frames = seconds * kSampleRate - swap;
    run(['render', newFile, '-o', join(folder, 'from.raw'), '--from', String((swap + 128) / kSampleRate),
         '--frames', String(frames), '-q']);
    const want = readFileSync(join(folder, 'from.raw'));
    const got = result.pcm.subarray(swap * 4);
    assertSame(got, want, 'the new version from its frame');
    assert.ok(got.some((byte) => byte !== 0), 'the edit is heard');
    await useText(kText);  // the song the tests after this one set their bars in
  });

  test('the toggles are labelled buttons that show their state, and a meter click mutes', async () => {
    const { page } = player;
    const toggles = await page.$$eval('#channel-toggles button', (buttons) => buttons.map((b) => ({
      label: b.getAttribute('aria-label'), pressed: b.getAttribute('aria-pressed') })));
    assert.equal(toggles.length, 32);
    assert.deepEqual(toggles[3], { label: 'Mute channel 3', pressed: 'false' });
    assert.deepEqual(toggles[16 + 5], { label: 'Solo channel 5', pressed: 'false' });

    const state = async () => page.evaluate(() => ({
      mute: window.doziveda.state.mute, solo: window.doziveda.state.solo,
      pressed: [...document.querySelectorAll('#channel-toggles [aria-pressed="true"]')].map((b) => b.getAttribute('aria-label')),
      silenced: [...document.querySelectorAll('.meter.silenced')].map((m) => m.dataset.meter),
    }));
    await page.click('.meter[data-meter="2"]');
    assert.deepEqual(await state(), { mute: 0b100, solo: 0, pressed: ['Mute channel 2'], silenced: ['2'] });
    // The solo toggle by keyboard: Tab reaches it, Space presses it.
    await page.focus('#channel-toggles button[aria-label="Solo channel 0"]');
    await page.keyboard.press('Space');
    const soloed = await state();
    assert.equal(soloed.solo, 1);
    assert.deepEqual(soloed.pressed, ['Mute channel 2', 'Solo channel 0']);
    assert.equal(soloed.silenced.length, 15, 'every channel but the soloed one is silenced');
    // Shift+click on a meter solos (here: unsolos) it.
    await page.keyboard.down('Shift');
    await page.click('.meter[data-meter="0"]');
    await page.keyboard.up('Shift');
    await page.click('.meter[data-meter="2"]');
    assert.deepEqual(await state(), { mute: 0, solo: 0, pressed: [], silenced: [] });
  });

  test('the loop controls set bars of the song, refuse what cannot loop, and clear it', async () => {
    const { page } = player;
    const loopWith = (from, to) => page.evaluate(async (f, t) => {
      document.querySelector('#loop-from').value = f;
      document.querySelector('#loop-to').value = t;
      document.querySelector('#loop-set').click();
      await window.doziveda.state.busy;
      return { loop: window.doziveda.state.loop, message: document.querySelector('#message').textContent,
               status: document.querySelector('#loop-status').textContent };
    }, from, to);
    // A loop past the end is known only once the song's length has been measured.
    await page.waitForFunction(() => window.doziveda.state.lengthKnown, { timeout: 30_000 });
    const bar = 2 * kSampleRate;
    const set = await loopWith('2', '3');
    assert.deepEqual(set.loop, { from: bar - (bar % kSlice), to: 3 * bar - ((3 * bar) % kSlice) });
    assert.equal(set.status, 'looping 0:01.9 to 0:05.9');
    const refusals = [
      { from: '3', to: '2', says: /ends before it starts/ },
      { from: '0', to: '2', says: /bar number from 1/ },
      { from: '1.5', to: '2', says: /bar number from 1/ },
      { from: '500', to: '501', says: /after the song's end/ },
    ];
    for (const { from, to, says } of refusals) {
      const refused = await loopWith(from, to);
      assert.match(refused.message, says, `${from} to ${to}`);
      assert.deepEqual(refused.loop, set.loop, 'a refused loop leaves the loop as it was');
    }
    const ended = async (how) => page.evaluate(async (h) => {
      if (h === 'clear') document.querySelector('#loop-clear').click();
      if (h === 'seek') window.doziveda.seekTo(0.5);
      if (h === 'stop') window.doziveda.stop();
      await window.doziveda.state.busy;
      return { loop: window.doziveda.state.loop, status: document.querySelector('#loop-status').textContent,
               disabled: document.querySelector('#loop-clear').disabled };
    }, how);
    // Clear loop ends it, and so does a jump, as in the program's player.
    for (const how of ['clear', 'seek', 'stop']) {
      if (how !== 'clear') assert.deepEqual((await loopWith('2', '3')).loop, set.loop);
      assert.deepEqual(await ended(how), { loop: null, status: '', disabled: true }, how);
    }
    await page.evaluate(() => window.doziveda.stop());
  });

  test('the shipped presets are listed with their descriptions and insert as the first free channel', async () => {
    const { page } = player;
    // Asked for when the presets' controls are first used.
    await page.focus('#preset-list');
    await page.waitForFunction(() => window.doziveda.presets.presets !== null, { timeout: 30_000 });
    const presets = await page.evaluate(() => window.doziveda.presets.presets);
    const names = presets.map((p) => p.name);
    assert.ok(names.includes('bass') && names.includes('pad') && names.includes('lead'), names.join(' '));
    assert.deepEqual(names, [...names].sort());
    for (const preset of presets) assert.ok(preset.description.length > 20, `${preset.name} has a description`);
    assert.match(presets.find((p) => p.name === 'bass').description, /^Bass: a detuned saw pair/);
    assert.equal(await page.$$eval('#preset-list option', (o) => o.length), presets.length);

    const cases = [
      { text: '', channel: 0, addition: '[channel.0]\nuse = "lead"\n' },
      { text: '[song]\nbpm = 90', channel: 0, addition: '\n\n[channel.0]\nuse = "lead"\n' },
      { text: kText, channel: 2, addition: '\n[channel.2]\nuse = "lead"\n' },
      { text: '[channel.0]\n[[channel.1.sequence]]\n [ channel.3 ]\n', channel: 2,
        addition: '\n[channel.2]\nuse = "lead"\n' },
      { text: Array.from({ length: 16 }, (_, c) => `[channel.${c}]\n`).join(''), channel: null },
    ];
    for (const { text, channel, addition } of cases) {
      const got = await page.evaluate(async (t) => (await import('./presets.mjs')).withPresetChannel(t, 'lead'), text);
      assert.deepEqual(got, channel === null ? null : { channel, addition }, JSON.stringify(text));
    }

    // Through the page: the editor's text gets the channel and still compiles.
    const result = await page.evaluate(async (text) => {
      const { editor, applyNow } = window.doziveda.editor;
      editor.setValue(text);
      document.querySelector('#preset-list').value = 'lead';
      document.querySelector('#preset-insert').click();
      return { text: editor.getValue(), applied: await applyNow() };
    }, kText);
    assert.equal(result.text, `${kText}\n[channel.2]\nuse = "lead"\n`);
    assert.equal(result.applied.error, undefined, JSON.stringify(result.applied));
  });

  test('a MIDI file and a song image open in the editor as doziveda arrange and decompile write them', async () => {
    const { page } = player;
    // A MIDI file of the text's notes, and its arrangement by the program.
    const image = join(folder, 'tune.bin');
    run(['compile', textFile, '-o', image]);
    run(['decompile', image, '-o', join(folder, 'decompiled.toml'), '--midi', join(folder, 'tune.mid')]);
    run(['arrange', join(folder, 'tune.mid'), '-o', join(folder, 'tune.toml'), '-q']);
    const input = await page.$('#song-file');
    await input.uploadFile(join(folder, 'tune.mid'));
    await page.waitForFunction(() => document.querySelector('#song-name').value.startsWith('tune'), { timeout: 30_000 });
    const opened = await page.evaluate(async () => {
      await window.doziveda.editor.settled();
      return window.doziveda.editor.editor.getValue();
    });
    assert.equal(opened, readFileSync(join(folder, 'tune.toml'), 'utf8'));
    // The arranged text compiles in the page: the MIDI file it names is kept beside it.
    const applied = await page.evaluate(() => window.doziveda.editor.applyNow());
    assert.equal(applied.error, undefined, JSON.stringify(applied));

    // A song image opens as the text `doziveda decompile` writes, and compiles.
    const imageFolder = join(folder, 'image');
    mkdirSync(imageFolder, { recursive: true });
    run(['decompile', image, '-o', join(imageFolder, 'tune.toml'), '-q']);
    await input.uploadFile(image);
    await page.waitForFunction((want) => window.doziveda.editor.editor.getValue() === want, { timeout: 30_000 },
                               readFileSync(join(imageFolder, 'tune.toml'), 'utf8'));
    const decompiled = await page.evaluate(async () => {
      await window.doziveda.editor.settled();
      return window.doziveda.editor.applyNow();
    });
    assert.equal(decompiled.error, undefined, JSON.stringify(decompiled));
    // Not an image: the decompiler's own message.
    const junk = join(folder, 'junk.bin');
    writeFileSync(junk, 'not a song image');
    await input.uploadFile(junk);
    await page.waitForFunction(() => /^error: junk\.bin: /.test(document.querySelector('#editor-status').textContent),
                               { timeout: 30_000 });
  });

  test('the WAV download is the program\'s WAV, byte for byte, and the image its compile', async () => {
    const { page } = player;
    await useText(kText);
    const downloads = join(folder, 'downloads');
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const name = await page.evaluate(() => window.doziveda.editor.keeper.name());
    const saved = async (file) => {
      const path = join(downloads, file);
      for (let i = 0; i < 600 && !existsSync(path); ++i) await new Promise((r) => setTimeout(r, 100));
      return readFileSync(path);
    };
    const started = Date.now();
    await page.click('#download-wav');
    const wav = await saved(`${name}.wav`);
    const seconds = (Date.now() - started) / 1000;
    const nativeWav = join(folder, 'native.wav');
    run(['render', textFile, '-o', nativeWav, '-q']);
    const want = readFileSync(nativeWav);
    assert.equal(wav.length, want.length, 'the WAV file\'s length');
    assert.ok(wav.equals(want), `the WAV file differs at byte ${firstDifference(wav, want)}`);
    assert.ok(seconds < 60, `rendered in ${seconds} s`);

    await page.click('#download-image');
    const image = await saved(`${name}.bin`);
    run(['compile', textFile, '-o', join(folder, 'native.bin')]);
    assert.ok(image.equals(readFileSync(join(folder, 'native.bin'))), 'the image is the one doziveda compile writes');
    assert.deepEqual(readdirSync(downloads).sort(), [`${name}.bin`, `${name}.wav`]);
  });

  test('at a phone\'s width every new control is on the page, labelled, and nothing scrolls sideways', async () => {
    const { page } = player;
    await page.setViewport({ width: 390, height: 844 });
    const layout = await page.evaluate(() => {
      const groups = ['#channel-toggles', '#loop-bar', '#download-bar', '#preset-bar'];
      const controls = groups.flatMap((g) => [...document.querySelectorAll(`${g} button, ${g} input, ${g} select`)]);
      const name = (e) => e.getAttribute('aria-label') || e.textContent.trim();
      return {
        width: document.documentElement.scrollWidth,
        outside: controls.filter((e) => { const r = e.getBoundingClientRect(); return r.left < 0 || r.right > 390; })
          .map(name),
        unnamed: controls.filter((e) => !name(e)).map((e) => e.outerHTML),
        count: controls.length,
        editor: window.doziveda.editor.editor.getOption('screenReaderLabel'),
        input: window.doziveda.editor.editor.getOption('inputStyle'),
      };
    });
    await page.setViewport({ width: 800, height: 600 });
    assert.equal(layout.width, 390);
    assert.deepEqual(layout.outside, []);
    assert.deepEqual(layout.unnamed, []);
    assert.equal(layout.count, 32 + 5 + 3 + 2);
    assert.equal(layout.editor, 'Song text');
    assert.equal(layout.input, 'contenteditable');
  });
});
