// A piece exported as one HTML file, opened from the file system in headless
// Chromium with no server: it plays by scheduling buffers rendered in a worker,
// and the samples equal the native program's; the title is the one given; its
// slider ends at the song's length once measured; real playback starts and Escape
// stops it; a file that fails leaves the piece playable, each error its own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { firstDifference, kSampleRate, launchBrowser, masterPeaks, nativeLength, nativeRender, openPlayer,
         readMeters, readSlider, renderInPage, temporaryFolder } from './support.mjs';

const kSeconds = 20;
const kStatusFrames = 4096;
const kTitle = 'Night & <Day> "live"';

describe('exported piece from the file system', () => {
  let folder;
  let native;
  let chrome;
  let player;

  before(async () => {
    folder = temporaryFolder();
    // Longer than what is compared: a render whose length is not a whole number
    // of slices renders its last part differently (a shorter last slice).
    native = nativeRender(folder, kSeconds + 1).subarray(0, kSeconds * kSampleRate * 4);
    const piece = join(folder, 'piece.html');
    const made = spawnSync(process.env.DOZIVEDA_HTML_EXPORT, ['-o', piece, '--title', kTitle], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    chrome = await launchBrowser();
    player = await openPlayer(chrome.browser, pathToFileURL(piece).href);
  });

  after(async () => {
    if (chrome) await chrome.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test('shows the title it was given, and its length once measured', async () => {
    assert.equal(await player.page.$eval('#title', (e) => e.textContent), kTitle);
    assert.equal(await player.page.title(), kTitle);
    await player.page.waitForFunction(() => document.querySelector('#seek').dataset.provisional === 'false',
                                      { timeout: 120_000 });
    assert.equal(Math.round((await readSlider(player.page)).max * kSampleRate), nativeLength(folder));
    assert.equal(await player.page.title(), kTitle);
  });

  test('plays through scheduled buffers with the native samples', async () => {
    const result = await renderInPage(player.page, kSeconds);
    assert.equal(result.path, 'buffers');
    assert.ok(result.pcm.equals(native), `the samples differ from the native render at ${firstDifference(result.pcm, native)}`);
    const meters = await readMeters(player.page);
    const [left, right] = masterPeaks(native, result.statusFrame - kStatusFrames, result.statusFrame);
    assert.equal(result.statusFrame, kSeconds * kSampleRate - (kSeconds * kSampleRate) % kStatusFrames);
    assert.equal(meters[16].peak, left);
    assert.equal(meters[17].peak, right);
  });

  test('plays in real time and Escape stops', async () => {
    await player.page.click('#play');
    await player.page.waitForFunction(() => document.querySelector('#time').textContent !== '0:00.0', { timeout: 20_000 });
    await player.page.keyboard.press('Escape');
    await player.page.waitForFunction(() => document.querySelector('#play').textContent === 'Play', { timeout: 10_000 });
    await player.page.waitForFunction(() => document.querySelector('#time').textContent === '0:00.0', { timeout: 10_000 });
    assert.deepEqual(player.errors, []);
  });

  test('a file that fails leaves the piece playable, and each error is its own', async () => {
    const { page } = player;
    const input = await page.$('#file');
    const files = [
      { name: 'noise.bin', bytes: Buffer.from('not a song image at all, just text'), says: /^error: noise\.bin: / },
      { name: 'tune.toml', bytes: Buffer.from('[song]\n'), says: /^error: tune\.toml is a song text or MIDI file: / },
    ];
    for (const { name, bytes, says } of files) {
      const path = join(folder, name);
      writeFileSync(path, bytes);
      await input.uploadFile(path);
      await page.waitForFunction((n) => document.querySelector('#message').textContent.includes(n), { timeout: 20_000 }, name);
      assert.match(await page.$eval('#message', (e) => e.textContent), says);
    }
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#time').textContent !== '0:00.0', { timeout: 20_000 });
    assert.equal(await page.$eval('#title', (e) => e.textContent), kTitle);
    assert.equal(await page.$eval('#message', (e) => e.textContent), '');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#play').textContent === 'Play', { timeout: 10_000 });
    assert.deepEqual(player.errors, []);
  });
});
