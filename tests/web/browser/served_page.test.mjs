// The page as `doziveda serve` serves it, in headless Chromium: the worklet path
// plays the built-in song with the native program's samples, from the start and
// after a seek; the meters show the levels of what was played; a song text dropped
// on the page is compiled there and plays as the native program plays it; files
// that cannot play give one line on the page; Escape stops.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { firstDifference, kSampleRate, launchBrowser, masterPeaks, nativeRender, nativeRenderOf, openPlayer,
         readMeters, renderInPage, serve, temporaryFolder } from './support.mjs';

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

describe('served page', () => {
  let folder;
  let native;
  let server;
  let chrome;
  let player;

  before(async () => {
    folder = temporaryFolder();
    native = nativeRender(folder, 70);
    server = await serve();
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, server.url);
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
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
    assert.deepEqual(meters.map((m) => m.name),
                     ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12', '13', '14', '15', '16', 'L', 'R']);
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
  });
});
