// Playing live in the served page, in headless Chromium: a stand-in for the
// browser's MIDI access (put in place before the page's scripts) plays a known
// sequence at known render quanta of an OfflineAudioContext; the page reports the
// frames where each event acted, and the samples equal `doziveda render` of the same
// events written into the song text at those frames. The take, written into the
// editor's text as a notes list, renders the same samples. Piano mode plays only
// while nothing else has the focus, and Space and Escape keep their meanings.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { firstDifference, kSampleRate, launchBrowser, openPlayer, run, serve, temporaryFolder } from './support.mjs';

const kQuantum = 128;
const kLatency = 256;  // frames from the frame being handed out to the event's
const kSeconds = 2;

// Channel 0 plays the song's bass line; the keyboard plays channel 1. A step of 240
// ticks at 960 ticks a second is 11025 frames, so the same line at 44100 ticks a
// second (one frame a tick) has steps of 11025.
const kText = `[song]
ticks_per_second = 960
[channel.0]
use = "bass"
[[channel.0.sequence]]
step = 240
notes = "C2 . G1 C2 Eb2 . G1 ."
[channel.1]
use = "lead"
`;
const kFrameText = kText.replace('ticks_per_second = 960', 'ticks_per_second = 44100').replace('step = 240', 'step = 11025');

// [quantum, MIDI bytes] on MIDI channel 0 (the page sends everything to the
// selected channel): a chord struck a quantum apart (one slice), the volume, a
// release, pitch bend (dropped), a note struck and released in one slice, a release
// under the sustain pedal (it waits for the pedal), all notes off with nothing left.
const kSequence = [
  [20, [0x90, 60, 100]], [21, [0x90, 64, 90]], [60, [0xB0, 7, 80]], [100, [0x80, 60, 0]],
  [101, [0xE0, 0, 80]], [120, [0x90, 67, 110]], [121, [0x90, 67, 0]], [140, [0xB0, 64, 127]],
  [141, [0x80, 64, 64]], [200, [0xB0, 64, 0]], [230, [0xB0, 123, 0]], [260, [0x90, 72, 70]],
  [262, [0x80, 72, 0]],
];

// The events the engine should get, [frame, status, data1, data2]: the frame being
// handed out at the quantum plus the latency, a note-off one frame before.
const kExpected = [
  [20 * kQuantum + kLatency, 0x91, 60, 100], [21 * kQuantum + kLatency, 0x91, 64, 90],
  [60 * kQuantum + kLatency, 0xB1, 13, 80], [100 * kQuantum + kLatency - 1, 0x81, 60, 0],
  [120 * kQuantum + kLatency, 0x91, 67, 110], [121 * kQuantum + kLatency - 1, 0x81, 67, 0],
  [200 * kQuantum + kLatency - 1, 0x81, 64, 0], [260 * kQuantum + kLatency, 0x91, 72, 70],
  [262 * kQuantum + kLatency - 1, 0x81, 72, 0],
];

// The stand-in: one input whose messages the test plays with window.midiStandIn.
function standInMidi(page) {
  return page.evaluateOnNewDocument(() => {
    const input = { id: 'stand-in', name: 'Stand-in keyboard', type: 'input', onmidimessage: null };
    const access = { inputs: new Map([[input.id, input]]), outputs: new Map(), onstatechange: null };
    Object.defineProperty(Navigator.prototype, 'requestMIDIAccess', { configurable: true, value: async () => access });
    window.midiStandIn = { play: (bytes) => input.onmidimessage({ data: new Uint8Array(bytes) }) };
  });
}

// The song text of the events at their frames, one tick a frame (a note-off at its
// frame + 1: it sounds one frame before its tick).
function textAtFrames(events) {
  const list = (rows) => `[${rows.map((r) => `[${r.join(', ')}]`).join(', ')}]`;
  const on = events.filter(([, s]) => (s & 0xF0) === 0x90).map(([f, , n, v]) => [f, n, v]);
  const off = events.filter(([, s]) => (s & 0xF0) === 0x80).map(([f, , n]) => [f + 1, n]);
  const cc = events.filter(([, s]) => (s & 0xF0) === 0xB0).map(([f, , c, v]) => [f, c, v]);
  return kFrameText.replace('use = "lead"\n',
                            `use = "lead"\nnote_on = ${list(on)}\nnote_off = ${list(off)}\ncontrollers = ${list(cc)}\n`);
}

describe('playing live', () => {
  let folder;
  let server;
  let chrome;
  let player;

  const nativeRender = (name, text) => {
    const song = join(folder, `${name}.toml`);
    writeFileSync(song, text);
    const output = join(folder, `${name}.raw`);
    run(['render', song, '-o', output, '--seconds', String(kSeconds + 1), '-q']);
    return readFileSync(output).subarray(0, kSeconds * kSampleRate * 4);
  };

  // The editor's text compiled in the page (the song that plays), the take's
  // channel and mode set, then the sequence played while it renders.
  async function renderTake(text, sequence, songEvents = true) {
    const result = await player.page.evaluate(async (t, s, on, seconds) => {
      const { editor, applyNow } = window.doziveda.editor;
      const keyboard = window.doziveda.keyboard;
      editor.setValue(t);
      const compiled = await applyNow();
      if (!compiled.compiled) return { error: JSON.stringify(compiled) };
      keyboard.elements.channel.value = '1';
      keyboard.elements.withSong.value = on ? 'on' : 'off';
      const rendered = await keyboard.renderLive(seconds, s.map(([q]) => q), (k) => window.midiStandIn.play(s[k][1]));
      return { ...rendered, text: editor.getValue() };
    }, text, sequence, songEvents, kSeconds);
    assert.equal(result.error, undefined, result.error);
    return { ...result, pcm: Buffer.from(result.pcm, 'base64') };
  }

  before(async () => {
    folder = temporaryFolder();
    server = await serve();
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, server.url, standInMidi);
    await player.page.waitForSelector('#editor .CodeMirror');
    assert.ok(await player.page.evaluate(() => window.doziveda.keyboard.connectMidi()), 'the stand-in is taken');
    assert.equal(await player.page.$eval('#live-status', (e) => e.textContent), 'MIDI from Stand-in keyboard');
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  test('a MIDI sequence plays as the same events in the text, and its take renders the same', async () => {
    const result = await renderTake(kText, kSequence);
    assert.deepEqual(result.played, kExpected);
    const want = nativeRender('frames', textAtFrames(result.played));
    assert.ok(result.pcm.equals(want), `differs from the text of the events at ${firstDifference(result.pcm, want)}`);
    assert.ok(!result.pcm.equals(nativeRender('song', kText)), 'the keyboard is heard');

    assert.equal(result.take.written, true, result.take.message);
    assert.match(result.text, /\[channel\.1\]\nnotes = \[\n {2}\[\d+, \d+, "C4", 100\]/);
    assert.match(result.text, /controllers = \[\n {2}\[\d+, 13, 80\],\n\]/);
    const recorded = nativeRender('take', result.text);
    assert.ok(recorded.equals(result.pcm), `the take's text differs at ${firstDifference(recorded, result.pcm)}`);
    assert.deepEqual(player.errors, []);
  });

  test('without the song only the keyboard sounds, on the song\'s instruments', async () => {
    const result = await renderTake(kText, kSequence, false);
    assert.deepEqual(result.played, kExpected);
    const silent = textAtFrames(result.played).replace(/\[\[channel\.0\.sequence\]\]\n[^[]*/, '');
    assert.ok(!silent.includes('sequence'));
    const want = nativeRender('no-song', silent);
    assert.ok(result.pcm.equals(want), `differs from the keyboard's events alone at ${firstDifference(result.pcm, want)}`);
    assert.equal(result.take.written, true, result.take.message);
    assert.match(result.take.message, /played without the song/);
    await player.page.evaluate(() => { window.doziveda.keyboard.elements.withSong.value = 'on'; });
  });

  test('without the song, an edit swapped in brings none of the song\'s notes', async () => {
    // Nothing is played: before and after the edit (4.0026 s, while a bass note of
    // the song sounds in a render with its events) the page is silent.
    const kRepeated = kText.replace('step = 240', 'step = 240\nrepeat = 4');
    const result = await player.page.evaluate(async (t, edited) => {
      const { editor, applyNow, renderEdit } = window.doziveda.editor;
      editor.setValue(t);
      await applyNow();
      return renderEdit(5, 1379, edited, false);
    }, kRepeated, kRepeated.replace('use = "lead"', 'use = "pluck"'));
    assert.equal(result.error, null);
    assert.equal(typeof result.swappedAt, 'number');
    const pcm = Buffer.from(result.pcm, 'base64');
    assert.ok(pcm.every((byte) => byte === 0), `sound at ${firstDifference(pcm, Buffer.alloc(pcm.length))}`);
  });

  // The song text with 252 more distinct tick gaps (1000 to 1251, moves of the bus
  // controllers 14 to 33 on channel 0): 255 in all, one short of what an image holds.
  function textWithGaps() {
    const rows = [];
    for (let k = 0; k < 252; ++k) {
      const controller = 14 + Math.floor(k / 13);
      const tick = (k % 13 === 0 ? 0 : rows[rows.length - 1][0]) + 1000 + k;
      rows.push([tick, controller, 0]);
    }
    return kText.replace('use = "bass"\n', `use = "bass"\ncontrollers = [${rows.map((r) => `[${r.join(', ')}]`).join(', ')}]\n`);
  }

  test('a take that the text cannot hold as played is refused, and the text stays', async () => {
    // [why, text, sequence]: a grid of 441 frames a tick cannot keep a note struck
    // and released in one slice; a channel with a notes list already; a song that
    // holds 255 distinct tick gaps, to which the take adds two; a song event on the
    // channel in the slice of the take (tick 62 is frame 2848).
    const quick = [[20, [0x90, 60, 100]], [21, [0x80, 60, 0]]];
    const cases = [
      ['too coarse', kText.replace('ticks_per_second = 960', 'ticks_per_second = 100').replace('step = 240', 'step = 25'),
       quick],
      ['has a notes list already', kText.replace('use = "lead"\n', 'use = "lead"\nnotes = [[0, 96, "C5"]]\n'), quick],
      ['256 distinct tick gaps', textWithGaps(), quick],
      ['also hold the song\'s own events on channel 1',
       kText.replace('use = "lead"\n', 'use = "lead"\ncontrollers = [[62, 13, 100]]\n'), quick],
    ];
    for (const [why, text, sequence] of cases) {
      const result = await renderTake(text, sequence);
      assert.equal(result.take.written, false, why);
      assert.ok(result.take.message.includes(why), `${why}: ${result.take.message}`);
      assert.equal(result.text, text, `${why}: the text is left as it was`);
      assert.equal(await player.page.$eval('#live-status', (e) => e.className), 'error');
    }

    // Over the built-in song, not the text in the editor.
    const builtIn = await player.page.evaluate(async (s) => {
      const { state, keyboard, editor } = window.doziveda;
      const edited = state.song;
      state.song = { name: 'built-in song', titled: false, image: null, samples: null, metre: null };
      const text = editor.editor.getValue();
      try {
        const { take } = await keyboard.renderLive(1, s.map(([q]) => q), (k) => window.midiStandIn.play(s[k][1]));
        return { take, same: editor.editor.getValue() === text };
      } finally {
        state.song = edited;
      }
    }, quick);
    assert.equal(builtIn.take.written, false);
    assert.match(builtIn.take.message, /played over a song that is not the text in the editor/);
    assert.ok(builtIn.same, 'the text is left as it was');
  });

  test('a browser without Web MIDI is told so, and piano keys stay', async () => {
    const bare = await openPlayer(chrome.browser, server.url, (page) => page.evaluateOnNewDocument(() => {
      delete Navigator.prototype.requestMIDIAccess;
    }));
    await bare.page.waitForSelector('#keyboard-panel');
    const shown = await bare.page.evaluate(() => ({
      text: document.querySelector('#live-status').textContent,
      midi: document.querySelector('#live-midi').disabled,
      piano: document.querySelector('#piano').disabled,
    }));
    assert.match(shown.text, /^This browser has no Web MIDI \(Safari has none/);
    assert.deepEqual([shown.midi, shown.piano], [true, false]);
    assert.deepEqual(bare.errors, []);
    await bare.page.close();
  });

  test('piano keys play only where nothing else has the focus; Space and Escape keep their meanings', async () => {
    const page = player.page;
    const sent = () => page.evaluate(() => window.doziveda.keyboard.sent());
    await page.evaluate(() => window.doziveda.togglePlay());
    await page.waitForFunction(() => window.doziveda.state.playback && window.doziveda.state.playback.playing);
    await page.click('#piano');
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    let before = await sent();
    await page.keyboard.press('KeyZ');
    assert.equal(await sent(), before + 2, 'a key plays a note and releases it');

    // Record, used with piano keys on, hands the focus back: the keys play on.
    await page.click('#record');
    await page.keyboard.press('KeyQ');
    assert.equal(await sent(), before + 4, 'a key plays after Record');
    await page.click('#record');
    await page.waitForFunction(() => document.querySelector('#live-status').textContent.startsWith('The take'),
                               { timeout: 20_000 });
    before += 2;

    // In the editor the keys are text.
    await page.click('#editor .CodeMirror-line');
    const text = await page.evaluate(() => window.doziveda.editor.editor.getValue());
    await page.keyboard.press('KeyX');
    assert.equal(await sent(), before + 2, 'no note while the editor has the focus');
    assert.equal((await page.evaluate(() => window.doziveda.editor.editor.getValue())).length, text.length + 1);

    // Back on the page: Space pauses, Escape stops.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !window.doziveda.state.playback.playing);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.doziveda.state.playback.playing);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !window.doziveda.state.playback.playing);
    assert.equal(await sent(), before + 2);
  });
});
