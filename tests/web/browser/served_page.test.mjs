// The page as `doziveda serve` serves it, in headless Chromium: before the first
// Play it names the built-in song and its slider ends at the song's length (marked
// provisional until measured); the worklet path plays the built-in song with the
// native program's samples, from the start and after a seek; the meters, numbered
// as song texts number channels, show the levels of what was played, coloured by
// level and told to screen readers; a song text dropped on the page is compiled
// there and plays as the native program plays it, and the slider's arrows move by
// its bars; files that cannot play give one line on the page and leave the song
// that was there playing; Escape stops; nothing the page asks for is missing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { firstDifference, kSampleRate, launchBrowser, masterPeaks, meterColours, nativeLength, nativeRender,
         nativeRenderOf, openPlayer, readMeters, readSlider, renderInPage, serve, temporaryFolder } from './support.mjs';

const kSeconds = 20;

// Presets and notes only: everything it needs is in the toolchain module.
const kSongText = `[song]
bpm = 120
[channel.0]
use = "bass"
notes = [[0, 144, "C2", 110], [192, 96, "Eb2", 90], [384, 144, "G1", 100]]
[channel.1]
use = "pad"
[[channel.1.sequence]]
step = 384
notes = "C4+Eb4+G4 Ab3+C4+Eb4"
`;
const kStatusFrames = 4096;  // the page's meters are updated every 16 slices
const kChannelNames = ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13', '14', '15', 'L', 'R'];

// Where a jump to frame lands: on the slice grid, at or before it.
const landing = (frame) => frame - (frame % 256);

// m:ss.t, cut to the tenth, as the page writes times.
function formatTime(frames) {
  const tenths = Math.floor(frames / kSampleRate * 10);
  return `${Math.floor(tenths / 600)}:${String(Math.floor((tenths % 600) / 10)).padStart(2, '0')}.${tenths % 10}`;
}

const pageFrame = (page) => page.evaluate(() => window.doziveda.state.frame);
const messageOf = (page) => page.$eval('#message', (e) => e.textContent);
const textOf = (page, selector) => page.$eval(selector, (e) => e.textContent);

// Presses a key on the focused slider and waits until the page has moved.
async function pressOnSlider(page, key) {
  await page.focus('#seek');
  await page.keyboard.press(key);
  await page.evaluate(() => window.doziveda.state.busy);
}

// Waits until the slider's end is measured; returns it in frames.
async function measuredLength(page) {
  await page.waitForFunction(() => document.querySelector('#seek').dataset.provisional === 'false', { timeout: 120_000 });
  return Math.round((await readSlider(page)).max * kSampleRate);
}

describe('served page', () => {
  let folder;
  let native;
  let builtinLength;
  let server;
  let chrome;
  let player;

  before(async () => {
    folder = temporaryFolder();
    native = nativeRender(folder, 70);
    builtinLength = nativeLength(folder);
    server = await serve();
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, server.url);
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  test('before the first Play it names the built-in song, and its slider ends at the song\'s length', async () => {
    const { page } = player;
    await page.waitForFunction(() => document.querySelector('#title').textContent !== '', { timeout: 30_000 });
    assert.equal(await textOf(page, '#title'), 'Doziveda');
    assert.equal(await textOf(page, '#author'), 'Tarnwick / Velloran');
    // Measuring renders the whole song (seconds of work): until then the end is
    // the last event plus a second, and says it is provisional.
    const early = await readSlider(page);
    assert.ok(early.provisional, 'the end is not marked provisional while the song is measured');
    assert.match(early.length, /^\/ ~\d+:\d\d\.\d$/);
    assert.match(early.valueText, /^0:00\.0 of \d+:\d\d\.\d, provisional/);
    assert.equal(await measuredLength(page), builtinLength);
    const measured = await readSlider(page);
    assert.equal(measured.length, `/ ${formatTime(builtinLength)}`);
    assert.equal(measured.valueText, `0:00.0 of ${formatTime(builtinLength)}`);
  });

  test('plays the built-in song through the worklet with the native samples', async () => {
    const result = await renderInPage(player.page, kSeconds);
    assert.equal(result.path, 'worklet');
    const want = native.subarray(0, kSeconds * kSampleRate * 4);
    assert.ok(result.pcm.equals(want), `the samples differ from the native render at ${firstDifference(result.pcm, want)}`);

    // The meters show the last status: the levels of the 4096 frames before it.
    const statusFrame = result.statusFrame;
    assert.equal(statusFrame, kSeconds * kSampleRate - (kSeconds * kSampleRate) % kStatusFrames);
    const meters = await readMeters(player.page);
    assert.deepEqual(meters.map((m) => m.name), kChannelNames);
    const [left, right] = masterPeaks(native, statusFrame - kStatusFrames, statusFrame);
    assert.ok(left > 0.01, 'the built-in song is not silent here');
    assert.equal(meters[16].peak, left);
    assert.equal(meters[17].peak, right);
    const channels = meters.slice(0, 16).map((m) => m.peak);
    assert.ok(channels.every((peak) => peak >= 0 && peak <= 1), `channel levels out of range: ${channels}`);
    assert.ok(channels.some((peak) => peak > 0), 'no channel meter moved');
    assert.equal(await player.page.$eval('#time', (e) => e.textContent), '0:19.9');
  });

  test('a seek lands on the slice grid and plays what a render from the start plays there', async () => {
    for (const seconds of [61.3, 7]) {
      const result = await renderInPage(player.page, 2, seconds);
      const landed = Math.round(seconds * kSampleRate);
      assert.equal(result.start, landed - (landed % 256));
      const want = native.subarray(result.start * 4, (result.start + 2 * kSampleRate) * 4);
      assert.ok(result.pcm.equals(want), `after a seek to ${seconds} s: differs at ${firstDifference(result.pcm, want)}`);
    }
  });

  test('meters are coloured by level and tell screen readers their level', async () => {
    // Levels held on the first meters; the rest stay silent. colours: those of the
    // bar from the bottom up: green below -18 dBFS, yellow to -6, red above.
    const cases = [
      { db: -40, colours: ['green'] },
      { db: -23, colours: ['green'] },
      { db: -19, colours: ['green'] },
      { db: -12, colours: ['green', 'yellow'] },
      { db: -7, colours: ['green', 'yellow'] },
      { db: -3, colours: ['green', 'yellow', 'red'] },
      { db: 0, colours: ['green', 'yellow', 'red'] },
    ];
    const peaks = kChannelNames.map((_, k) => (k < cases.length ? 10 ** (cases[k].db / 20) : 0));
    const { page } = player;
    await page.evaluate((p) => window.doziveda.holdMeters(p), peaks);
    try {
      const columns = await meterColours(page);
      const meters = await readMeters(page);
      cases.forEach(({ db, colours }, k) => {
        const column = columns[k];
        const top = Math.round(column.length * (db + 48) / 48);  // rows the bar covers
        const bar = column.slice(0, Math.max(0, top - 2)).filter((c) => c !== '');
        assert.deepEqual(bar.filter((c, i) => c !== bar[i - 1]), colours, `meter at ${db} dBFS`);
        assert.ok(column.slice(top + 2).every((c) => c === 'panel'), `meter at ${db} dBFS: above the bar ${column}`);
        assert.deepEqual([meters[k].role, meters[k].now, meters[k].text], ['meter', db, `${db} dBFS`]);
      });
      for (let k = cases.length; k < kChannelNames.length; ++k) {
        assert.ok(columns[k].every((c) => c === 'panel'), `silent meter ${kChannelNames[k]} shows a bar`);
        assert.deepEqual([meters[k].now, meters[k].text], [-48, 'silent']);
      }
      assert.deepEqual(meters.map((m) => m.label),
                       [...kChannelNames.slice(0, 16).map((n) => `Channel ${n}`), 'Master left', 'Master right']);
    } finally {
      await page.evaluate(() => window.doziveda.holdMeters(null));
    }
  });

  test('a file that cannot play gives one line on the page', async () => {
    const cases = [
      { name: 'noise.bin', bytes: Buffer.from('not a song image at all, just text'), says: /^error: noise\.bin: / },
      { name: 'empty.bin', bytes: Buffer.alloc(0), says: /^error: empty\.bin is empty$/ },
      { name: 'tune.mid', bytes: Buffer.from('MThd\0\0\0\x06\0\0\0\x01\0\x60'), says: /^error: .*tune\.mid/ },
      { name: 'needs-audio.toml', bytes: Buffer.from('[[samples]]\nname = "v"\nfile = "voice.wav"\n'),
        says: /^error: needs-audio\.toml:.*voice\.wav.*a page cannot read the files a song text names/ },
      { name: 'broken.toml', bytes: Buffer.from('[song\n'), says: /^error: broken\.toml:1:/ },
    ];
    const input = await player.page.$('#file');
    for (const { name, bytes, says } of cases) {
      const path = join(folder, name);
      writeFileSync(path, bytes);
      await player.page.$eval('#message', (e) => { e.textContent = ''; });
      await input.uploadFile(path);
      await player.page.waitForFunction(() => document.querySelector('#message').textContent !== '', { timeout: 20_000 });
      const message = await player.page.$eval('#message', (e) => e.textContent);
      assert.match(message, says);
      assert.ok(!message.includes('\n'), `more than one line: ${message}`);
      assert.equal(await player.page.$eval('#play', (e) => e.textContent), 'Play', `${name} left the player playing`);
    }
    assert.deepEqual(player.errors, []);
  });

  test('a song text dropped on the page is compiled there and plays as natively', async () => {
    const text = join(folder, 'tune.toml');
    writeFileSync(text, kSongText);
    const native = nativeRenderOf(folder, text, 4).subarray(0, 3 * kSampleRate * 4);
    const input = await player.page.$('#file');
    await input.uploadFile(text);
    await player.page.waitForFunction(() => document.querySelector('#title').textContent === 'tune.toml', { timeout: 60_000 });
    await player.page.keyboard.press('Escape');
    await player.page.waitForFunction(() => document.querySelector('#time').textContent === '0:00.0', { timeout: 10_000 });
    assert.equal(await measuredLength(player.page), nativeLength(folder, text));
    // Its bars (bpm 120, four beats: 2 s) are the slider's arrow steps, landing on
    // the slice grid.
    const bar = 2 * kSampleRate;
    for (const [key, bars] of [['ArrowRight', 1], ['ArrowUp', 2], ['ArrowLeft', 1], ['ArrowDown', 0], ['ArrowLeft', 0]]) {
      await pressOnSlider(player.page, key);
      assert.equal(await pageFrame(player.page), landing(bars * bar), `after ${key}`);
    }
    const result = await renderInPage(player.page, 3);
    assert.ok(result.pcm.equals(native), `the text's samples differ at ${firstDifference(result.pcm, native)}`);
    assert.ok(native.some((byte) => byte !== 0), 'the text plays something');
    assert.equal(await player.page.$eval('#message', (e) => e.textContent), '');
  });

  test('a MIDI file dropped on the page is arranged there and plays as natively', async (t) => {
    const midi = '/usr/share/planetblupi/music/music000.mid';
    if (!existsSync(midi)) { t.skip('no MIDI file to drop (Debian planetblupi-music-midi)'); return; }
    const copy = join(folder, 'music000.mid');
    copyFileSync(midi, copy);
    const native = nativeRenderOf(folder, copy, 4).subarray(0, 3 * kSampleRate * 4);
    const input = await player.page.$('#file');
    await input.uploadFile(copy);
    await player.page.waitForFunction(() => document.querySelector('#title').textContent.startsWith('music000'),
                                      { timeout: 60_000 });
    await player.page.keyboard.press('Escape');
    const result = await renderInPage(player.page, 3);
    assert.ok(result.pcm.equals(native), `the MIDI file's samples differ at ${firstDifference(result.pcm, native)}`);
    assert.ok(native.some((byte) => byte !== 0), 'the MIDI file plays something');
    assert.equal(await player.page.$eval('#message', (e) => e.textContent), '');
  });

  test('a file that fails leaves the song that was there playing, and its error its own', async () => {
    const { page } = player;
    await page.reload();
    await page.waitForSelector('body[data-ready]');
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#time').textContent !== '0:00.0', { timeout: 20_000 });
    const input = await page.$('#file');
    const files = [
      { name: 'noise.bin', bytes: Buffer.from('not a song image at all, just text'), says: /^error: noise\.bin: / },
      { name: 'broken.toml', bytes: Buffer.from('[song\n'), says: /^error: broken\.toml:1:/ },
      { name: 'empty.bin', bytes: Buffer.alloc(0), says: /^error: empty\.bin is empty$/ },
    ];
    for (const { name, bytes, says } of files) {
      const path = join(folder, name);
      writeFileSync(path, bytes);
      await input.uploadFile(path);
      await page.waitForFunction((n) => document.querySelector('#message').textContent.includes(n), { timeout: 20_000 }, name);
      assert.match(await messageOf(page), says);
      // The built-in song plays on.
      assert.equal(await textOf(page, '#title'), 'Doziveda');
      assert.equal(await textOf(page, '#play'), 'Pause', `${name} stopped the song`);
      const before = await pageFrame(page);
      await page.waitForFunction((f) => window.doziveda.state.frame > f, { timeout: 10_000 }, before);
    }
    // Stop, Play and seeking work and clear the error; none repeats it.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Play', { timeout: 10_000 });
    assert.equal(await messageOf(page), '');
    assert.equal(await pageFrame(page), 0);
    // The built-in song has no tempo: the slider's arrows move a second.
    await pressOnSlider(page, 'ArrowRight');
    await pressOnSlider(page, 'ArrowRight');
    assert.equal(await pageFrame(page), landing(2 * kSampleRate));
    await pressOnSlider(page, 'ArrowLeft');
    assert.equal(await pageFrame(page), landing(kSampleRate));
    await page.click('#play');
    await page.waitForFunction((f) => window.doziveda.state.frame > f, { timeout: 10_000 }, kSampleRate);
    assert.equal(await textOf(page, '#play'), 'Pause');
    assert.equal(await messageOf(page), '');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Play', { timeout: 10_000 });
    assert.deepEqual(player.errors, []);
  });

  test('plays in real time with the song\'s own title, and Escape stops', async () => {
    // The page starts over from the built-in song.
    await player.page.reload();
    await player.page.waitForSelector('body[data-ready]');
    await player.page.click('#play');
    await player.page.waitForFunction(() => document.querySelector('#time').textContent !== '0:00.0', { timeout: 20_000 });
    assert.equal(await player.page.$eval('#play', (e) => e.textContent), 'Pause');
    // The song's own title and author, from its image.
    assert.equal(await player.page.$eval('#title', (e) => e.textContent), 'Doziveda');
    assert.equal(await player.page.$eval('#author', (e) => e.textContent), 'Tarnwick / Velloran');
    await player.page.keyboard.press('Escape');
    await player.page.waitForFunction(() => document.querySelector('#play').textContent === 'Play', { timeout: 10_000 });
    await player.page.waitForFunction(() => document.querySelector('#time').textContent === '0:00.0', { timeout: 10_000 });
    assert.deepEqual(player.errors, []);
    // Nothing the page asked for was missing (a browser asks for /favicon.ico
    // unless the page names its icon), over every load of this file.
    assert.deepEqual(player.failed, []);
  });
});
