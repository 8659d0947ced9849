// Jumps in the page never render on the audio thread: the served page makes
// checkpoints ahead in a worker once playback starts, a jump to 2:00 of the
// built-in song keeps every process() call of the worklet short (before and after
// its checkpoint exists, and so does a loop's start) and plays what `doziveda
// render --from 2:00` plays; an exported piece served over http makes no
// checkpoints ahead, and its jumps are prepared in its worker too; after a mute
// change the checkpoints are made again under the new mask. The figures (time to
// checkpoint the whole song, the jump's time) are printed for docs/web.md.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { firstDifference, kSampleRate, launchBrowser, openPlayer, renderInPage, run, serve,
         temporaryFolder } from './support.mjs';

// A process() call renders at most one slice (well under a millisecond); a
// catch-up render of two minutes on the audio thread took seconds. The bound
// leaves room for a loaded machine.
const kLongestProcessMs = 500;
const kJumpSeconds = 120;

// The native program's frames from `from` seconds on (rendered a second longer:
// a render's last, shorter slice differs).
function nativeFrom(folder, from, seconds, mute = []) {
  const output = join(folder, `native-from-${from}-${mute.join('-')}.raw`);
  const muted = mute.length ? ['--mute', mute.join(',')] : [];
  run(['render', '-o', output, '--from', String(from), '--seconds', String(seconds + 1), '-q', ...muted]);
  return readFileSync(output).subarray(0, seconds * kSampleRate * 4);
}

// Jumps to seconds in the real-time page; resolves to the milliseconds until the
// jump's state was restored in the worklet, and the longest process() call and
// restore meanwhile.
function timedJump(page, seconds) {
  return page.evaluate(async (s) => {
    const { state, seekTo } = window.doziveda;
    await state.playback.timing(true);
    const started = performance.now();
    await seekTo(s);
    await state.playback.landed();
    const landedMs = performance.now() - started;
    return { landedMs, frame: state.frame, ...(await state.playback.timing(true)) };
  }, seconds);
}

const aheadOf = (page) => page.evaluate(() => window.doziveda.state.ahead);

describe('jumps in the page', () => {
  let folder;
  let server;
  let chrome;

  before(async () => {
    folder = temporaryFolder();
    server = await serve();
    chrome = await launchBrowser();
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) server.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  test('a jump to 2:00 keeps process() short, before and after its checkpoint exists, and plays as natively',
       async () => {
    const { page, errors } = await openPlayer(chrome.browser, server.url);
    await page.click('#play');
    await page.waitForFunction(() => document.querySelector('#time').textContent !== '0:00.0', { timeout: 20_000 });
    // At once: the checkpoints have not reached 2:00 yet; silence until they do.
    const early = await timedJump(page, kJumpSeconds);
    const landing = kJumpSeconds * kSampleRate - (kJumpSeconds * kSampleRate) % 256;
    assert.equal(early.frame, landing);
    assert.ok(early.longestMs < kLongestProcessMs, `a process() call took ${early.longestMs} ms`);
    // A loop's start is a jump too: a loop at 2:20, before its checkpoint exists,
    // lands there and keeps process() short.
    const loopStart = 140 * kSampleRate - (140 * kSampleRate) % 256;
    const loop = await page.evaluate(async (from) => {
      const { state } = window.doziveda;
      await state.playback.timing(true);
      const looped = await state.playback.ask({ type: 'loop', from, to: from + 2 * 44100 }, 'looped');
      await state.playback.landed();
      const where = await state.playback.ask({ type: 'where' }, 'where');
      await state.playback.ask({ type: 'loop', to: null }, 'looped');
      return { looped: looped.frame, where: where.frame, ...(await state.playback.timing(true)) };
    }, loopStart);
    assert.equal(loop.looped, loopStart);
    assert.ok(loop.where >= loopStart && loop.where < loopStart + 2 * kSampleRate, `playing at ${loop.where}`);
    assert.ok(loop.longestMs < kLongestProcessMs, `a process() call took ${loop.longestMs} ms setting a loop`);
    await page.waitForFunction(() => window.doziveda.state.ahead && window.doziveda.state.ahead.done,
                               { timeout: 600_000 });
    const ahead = await aheadOf(page);
    assert.ok(ahead.bytes <= 48 << 20, `checkpoints hold ${ahead.bytes} bytes`);
    // Now from its checkpoint, having played elsewhere first.
    await timedJump(page, 10);
    const late = await timedJump(page, kJumpSeconds);
    assert.ok(late.longestMs < kLongestProcessMs, `a process() call took ${late.longestMs} ms`);
    // The worst case: the last slice before a checkpoint renders a whole spacing.
    const worstFrame = (Math.floor(kJumpSeconds * kSampleRate / ahead.spacing) + 1) * ahead.spacing - 256;
    const worst = await timedJump(page, worstFrame / kSampleRate);
    assert.equal(worst.frame, worstFrame);
    assert.ok(worst.longestMs < kLongestProcessMs, `a process() call took ${worst.longestMs} ms`);
    console.log(`checkpoints ahead: whole song in ${ahead.seconds.toFixed(2)} s, ${ahead.checkpoints} ` +
                `checkpoints, ${(ahead.bytes / 1048576).toFixed(1)} MB, spacing ${ahead.spacing} frames; ` +
                `jump to 2:00 before its checkpoint ${early.landedMs.toFixed(0)} ms, after ` +
                `${late.landedMs.toFixed(0)} ms, worst (${(worstFrame / kSampleRate).toFixed(1)} s) ` +
                `${worst.landedMs.toFixed(0)} ms (restore in the worklet ${late.restoreMs} ms, longest process() ` +
                `${Math.max(early.longestMs, late.longestMs, worst.longestMs)} ms)`);
    await page.keyboard.press('Escape');

    const result = await renderInPage(page, 2, kJumpSeconds);
    assert.equal(result.path, 'worklet');
    const want = nativeFrom(folder, kJumpSeconds, 2);
    assert.equal(result.start, landing);
    assert.ok(result.pcm.equals(want), `after the jump: differs at ${firstDifference(result.pcm, want)}`);
    assert.ok(want.some((byte) => byte !== 0), 'the song is not silent there');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a mute change makes the checkpoints again from time 0 under the new mask; a jump then plays as natively muted',
       async () => {
    const kMuted = 1;  // a channel playing before and at 2:00, into the effect buses
    const { page, errors } = await openPlayer(chrome.browser, server.url);
    await page.click('#play');
    const reachedPast = (frame, song) => page.waitForFunction(
      (f, n) => { const a = window.doziveda.state.ahead; return a && a.song >= n && a.reached >= f && a.checkpoints > 1; },
      { timeout: 300_000 }, frame, song);
    await reachedPast(20 * kSampleRate, 0);
    const before = await aheadOf(page);
    await page.evaluate((m) => window.doziveda.state.playback.setMute(m, 0), 1 << kMuted);
    await page.waitForFunction((n) => window.doziveda.state.ahead.song > n, { timeout: 60_000 }, before.song);
    const again = await aheadOf(page);
    assert.ok(again.reached < before.reached, `made again from time 0: ${JSON.stringify({ before, again })}`);
    // Ahead again as before, with no jump asked for.
    await reachedPast(20 * kSampleRate, again.song);
    await page.keyboard.press('Escape');

    // The page's own path (load, mute, jump: the worker renders under the new mask).
    const result = await renderInPage(page, 2, kJumpSeconds, { mute: 1 << kMuted, solo: 0 });
    assert.equal(result.path, 'worklet');
    const want = nativeFrom(folder, kJumpSeconds, 2, [kMuted]);
    assert.ok(result.pcm.equals(want), `muted, after the jump: differs at ${firstDifference(result.pcm, want)}`);
    assert.ok(!want.equals(nativeFrom(folder, kJumpSeconds, 2)), 'the mute changes nothing there');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('an exported piece served over http makes no checkpoints ahead, and jumps as natively', async () => {
    const piece = join(folder, 'piece.html');
    const made = spawnSync(process.env.DOZIVEDA_HTML_EXPORT, ['-o', piece], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const http = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(readFileSync(piece));
    });
    await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
    try {
      const { page, errors } = await openPlayer(chrome.browser, `http://127.0.0.1:${http.address().port}/`);
      await page.click('#play');
      await page.waitForFunction(() => document.querySelector('#time').textContent !== '0:00.0', { timeout: 20_000 });
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(await aheadOf(page), null, 'the piece made checkpoints ahead');
      const jump = await timedJump(page, 30);
      assert.ok(jump.longestMs < kLongestProcessMs, `a process() call took ${jump.longestMs} ms`);
      // Only as far as the jump needed.
      const ahead = await aheadOf(page);
      assert.ok(ahead && !ahead.done && ahead.reached <= 31 * kSampleRate, `checkpoints: ${JSON.stringify(ahead)}`);
      await page.keyboard.press('Escape');
      const result = await renderInPage(page, 2, 30);
      assert.equal(result.path, 'worklet');
      const want = nativeFrom(folder, 30, 2);
      assert.ok(result.pcm.equals(want), `after the jump: differs at ${firstDifference(result.pcm, want)}`);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      http.close();
    }
  });
});
