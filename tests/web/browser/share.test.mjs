// Share links in headless Chromium: a link is made only where the player's public
// https address is set; opened in a fresh page it shows the text and plays it as
// `doziveda render` does; hostile links each give their one error and play nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { deflateRawSync } from 'node:zlib';
import { firstDifference, kSampleRate, launchBrowser, nativeRenderOf, openPlayer, program, renderInPage, serve,
         temporaryFolder } from './support.mjs';

const kSongText = `[song]
title = "Shared"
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

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');
const payload = (text) => base64url(deflateRawSync(Buffer.from(text)));

describe('share links', () => {
  let folder;
  let server;
  let chrome;
  let engine;

  before(async () => {
    folder = temporaryFolder();
    const wasm = readFileSync(join(dirname(program), 'web', 'doziveda_engine.wasm'));
    engine = createHash('sha256').update(wasm).digest('hex').slice(0, 12);
    server = await serve();
    chrome = await launchBrowser();
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  const message = (page) => page.$eval('#message', (e) => e.textContent);

  test('a link made in the page plays in a fresh page as doziveda render of the text', async () => {
    const sender = await openPlayer(chrome.browser, server.url);
    await sender.page.evaluate((text) => window.doziveda.editor.editor.setValue(text), kSongText);
    // Served from this machine, with no public address: no link, the export offered.
    await sender.page.click('#share');
    await sender.page.waitForFunction(() => document.querySelector('#message').textContent !== '', { timeout: 30_000 });
    assert.match(await message(sender.page), /^error: no public address .*doziveda export/);
    assert.equal(await sender.page.$eval('#share-link', (e) => e.value), '');
    const setBase = (value) => sender.page.$eval('#public-base', (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('change'));
    }, value);
    await setBase('http://example.org/player/');
    assert.match(await message(sender.page), /^error: .*https/);
    await setBase('https://example.org/player/');
    assert.equal(await message(sender.page), '');
    await sender.page.click('#share');
    await sender.page.waitForFunction(() => document.querySelector('#share-link').value !== '', { timeout: 30_000 });
    const link = await sender.page.$eval('#share-link', (e) => e.value);
    assert.ok(link.startsWith(`https://example.org/player/#song=1.${engine}.`), link);
    await sender.page.close();

    const receiver = await openPlayer(chrome.browser, server.url + link.slice(link.indexOf('#')));
    assert.equal(await receiver.page.evaluate(() => window.doziveda.editor.editor.getValue()), kSongText);
    assert.equal(await message(receiver.page), 'a shared song: Play plays it');
    const text = join(folder, 'shared.toml');
    writeFileSync(text, kSongText);
    const native = nativeRenderOf(folder, text, 4).subarray(0, 3 * kSampleRate * 4);
    const result = await renderInPage(receiver.page, 3);
    assert.ok(result.pcm.equals(native), `the shared text's samples differ at ${firstDifference(result.pcm, native)}`);
    assert.deepEqual(receiver.errors, []);
    await receiver.page.close();
  });

  test('a hostile link gives its error and plays nothing', async () => {
    const valid = payload(kSongText);
    const cases = [
      { what: 'not base64', hash: `#song=1.${engine}.@@not*base64`, says: /not base64url/ },
      { what: 'not deflate', hash: `#song=1.${engine}.${base64url(Buffer.alloc(64, 0xff))}`, says: /not deflate data/ },
      { what: 'a decompression bomb', hash: `#song=1.${engine}.${payload(' '.repeat(4 << 20))}`,
        says: /larger than 1048576 bytes/ },
      { what: 'not UTF-8', hash: `#song=1.${engine}.${base64url(deflateRawSync(Buffer.from([0xc3, 0x28])))}`,
        says: /not UTF-8/ },
      { what: 'a text that does not compile', hash: `#song=1.${engine}.${payload('[song\n')}`,
        says: /does not compile: song\.toml:1:/ },
      { what: 'a huge text', hash: `#song=1.${engine}.${'A'.repeat(9000)}`, says: /longer than 8000 characters/ },
      { what: 'another format', hash: `#song=2.${engine}.${valid}`, says: /format 2/ },
      { what: 'another engine', hash: `#song=1.0123456789ab.${valid}`, says: /another version of the player/ },
      { what: 'not a song link', hash: '#song=whatever', says: /not a song link/ },
    ];
    for (const { what, hash, says } of cases) {
      const { page, errors } = await openPlayer(chrome.browser, server.url + hash);
      const said = await message(page);
      assert.match(said, says, what);
      assert.match(said, /^error: .*nothing plays$/, what);
      assert.equal(await page.evaluate(() => Boolean(window.doziveda.state.song.edited)), false,
                   `${what}: the player's own song stays`);
      assert.deepEqual(errors, [], what);
      await page.close();
    }
  });
});
